#include "chunks/chunker.h"

#include <algorithm>
#include <array>

namespace ombrel {

namespace {

// splitmix64 (Steele, Lea and Flood): a fixed, well-mixed sequence anyone can regenerate.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = CHUNK_GEAR_SEED;
  for (std::uint64_t& entry : table) {
    state += 0x9E3779B97F4A7C15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    entry = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> GEAR = make_gear_table();

}  // namespace

std::optional<std::size_t> Chunker::find_cut(std::string_view block) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
  const std::size_t size = block.size();
  const std::uint64_t before = length_;
  // How far into this block the open chunk reaches `limit` bytes.
  const auto reach = [&](std::uint64_t limit) -> std::size_t {
    return limit <= before
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(limit - before, size));
  };
  std::uint64_t hash = hash_;
  const auto cut = [&](std::size_t at) {
    length_ = 0;
    hash_ = 0;
    return at;
  };

  // The first bytes of a chunk can never end it: they are not even hashed.
  std::size_t i = reach(CHUNK_MIN_SIZE);
  for (const std::size_t end = reach(CHUNK_NORMAL_SIZE); i < end; ++i) {
    hash = (hash << 1) + GEAR[bytes[i]];
    if ((hash & CHUNK_MASK_BEFORE_NORMAL) == 0) return cut(i + 1);
  }
  const std::size_t max_end = reach(CHUNK_MAX_SIZE);
  for (; i < max_end; ++i) {
    hash = (hash << 1) + GEAR[bytes[i]];
    if ((hash & CHUNK_MASK_AFTER_NORMAL) == 0) return cut(i + 1);
  }
  if (before + max_end == CHUNK_MAX_SIZE) return cut(max_end);
  length_ = before + size;
  hash_ = hash;
  return std::nullopt;
}

}  // namespace ombrel
