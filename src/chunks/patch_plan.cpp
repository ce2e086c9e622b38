#include "chunks/patch_plan.h"

#include <algorithm>
#include <cstring>

namespace ombrel {

namespace {

constexpr unsigned LENGTH_BITS = 19;
constexpr unsigned BASIS_BITS = 2;
static_assert(CHUNK_MAX_SIZE < (std::uint64_t{1} << LENGTH_BITS));
static_assert(ChunkTable::MAX_BASES < (std::size_t{1} << BASIS_BITS));
static_assert(ChunkTable::MAX_HELD_OFFSET >> (64 - LENGTH_BITS - BASIS_BITS) == 0);
static_assert(MAX_INDEX_CHUNKS <= UINT32_MAX);

constexpr std::uint64_t LENGTH_MASK = (std::uint64_t{1} << LENGTH_BITS) - 1;
constexpr std::uint64_t BASIS_MASK = (std::uint64_t{1} << BASIS_BITS) - 1;

}  // namespace

ChunkTable::ChunkTable(const ChunkIndex& index) {
  begin(index.chunks.size());
  for (const ChunkRecord& chunk : index.chunks) add(chunk);
  ready();
}

void ChunkTable::begin(std::size_t count) {
  digests_.reserve(count);
  words_.reserve(count);
}

void ChunkTable::add(const ChunkRecord& chunk) {
  digests_.push_back(chunk.sha256);
  words_.push_back(chunk.length & LENGTH_MASK);
}

void ChunkTable::ready() {
  by_digest_.resize(digests_.size());
  for (std::size_t i = 0; i < by_digest_.size(); ++i) by_digest_[i] = static_cast<std::uint32_t>(i);
  std::sort(by_digest_.begin(), by_digest_.end(), [this](std::uint32_t a, std::uint32_t b) {
    const int order = std::memcmp(digests_[a].data(), digests_[b].data(), digests_[a].size());
    return order != 0 ? order < 0 : a < b;
  });
  distinct_ = 0;
  for (std::size_t i = 0; i < by_digest_.size(); ++i) {
    if (i == 0 || digests_[by_digest_[i]] != digests_[by_digest_[i - 1]]) ++distinct_;
  }
  held_ = 0;
}

std::uint32_t ChunkTable::length(std::size_t chunk) const {
  return static_cast<std::uint32_t>(words_[chunk] & LENGTH_MASK);
}

std::optional<std::size_t> ChunkTable::first_with(const Sha256Digest& digest) const {
  const auto found = std::lower_bound(by_digest_.begin(), by_digest_.end(), digest,
                                      [this](std::uint32_t chunk, const Sha256Digest& wanted) {
                                        return std::memcmp(digests_[chunk].data(), wanted.data(),
                                                           wanted.size()) < 0;
                                      });
  if (found == by_digest_.end() || digests_[*found] != digest) return std::nullopt;
  return *found;
}

void ChunkTable::offer(const Sha256Digest& digest, std::uint32_t length, HeldChunk where) {
  if (where.basis >= MAX_BASES || where.offset > MAX_HELD_OFFSET) return;
  const std::optional<std::size_t> first = first_with(digest);
  if (!first || this->length(*first) != length || held(*first)) return;
  words_[*first] |= (where.basis + 1) << LENGTH_BITS | where.offset << (LENGTH_BITS + BASIS_BITS);
  ++held_;
}

std::optional<HeldChunk> ChunkTable::held(std::size_t chunk) const {
  const std::optional<std::size_t> first =
      chunk < size() ? first_with(digests_[chunk]) : std::nullopt;
  if (!first || length(*first) != length(chunk)) return std::nullopt;
  const std::uint64_t word = words_[*first];
  const std::uint64_t basis = word >> LENGTH_BITS & BASIS_MASK;
  if (basis == 0) return std::nullopt;
  return HeldChunk{static_cast<std::size_t>(basis - 1), word >> (LENGTH_BITS + BASIS_BITS)};
}

PatchStep patch_step_at(const ChunkTable& table, std::size_t first_chunk, std::uint64_t offset) {
  PatchStep step{first_chunk, 1, offset, table.length(first_chunk), table.held(first_chunk)};
  if (step.held) return step;
  for (std::size_t i = first_chunk + 1; i < table.size() && !table.held(i); ++i) {
    ++step.chunk_count;
    step.length += table.length(i);
  }
  return step;
}

}  // namespace ombrel
