#include "chunks/patch_plan.h"

#include <algorithm>
#include <cstring>

namespace ombrel {

namespace {

constexpr unsigned LENGTH_BITS = 19;
static_assert(CHUNK_MAX_SIZE < (std::uint64_t{1} << LENGTH_BITS));
static_assert(ChunkTable::MAX_HELD_OFFSET >> (64 - LENGTH_BITS) == 0);
static_assert(ChunkTable::MAX_BASES <= UINT16_MAX);
static_assert(MAX_INDEX_CHUNKS <= UINT32_MAX);

constexpr std::uint64_t LENGTH_MASK = (std::uint64_t{1} << LENGTH_BITS) - 1;

}  // namespace

ChunkTable::ChunkTable(const ChunkIndex& index) {
  begin(index.chunks.size());
  for (const ChunkRecord& chunk : index.chunks) add(chunk);
  ready();
}

void ChunkTable::begin(std::size_t count) {
  digests_.reserve(count);
  words_.reserve(count);
  holders_.reserve(count);
}

void ChunkTable::add(const ChunkRecord& chunk) {
  digests_.push_back(chunk.sha256);
  words_.push_back(chunk.length & LENGTH_MASK);
  holders_.push_back(0);
}

std::size_t ChunkTable::bucket(const Sha256Digest& digest) const {
  const unsigned top = static_cast<unsigned>(digest[0]) << 8 | digest[1];
  return top >> (16 - bucket_bits_);
}

void ChunkTable::ready() {
  // Digests are uniform: their first bits spread the chunks evenly over about one bucket each,
  // so a lookup reads a bucket's start and a few digests instead of twenty all over the table.
  bucket_bits_ = 0;
  while (bucket_bits_ < 16 && (std::size_t{2} << bucket_bits_) <= size()) ++bucket_bits_;
  starts_.assign((std::size_t{1} << bucket_bits_) + 1, 0);
  for (const Sha256Digest& digest : digests_) ++starts_[bucket(digest) + 1];
  for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
  by_digest_.resize(size());
  {
    std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
    for (std::size_t i = 0; i < size(); ++i) {
      by_digest_[next[bucket(digests_[i])]++] = static_cast<std::uint32_t>(i);
    }
  }
  const auto before = [this](std::uint32_t a, std::uint32_t b) {
    const int order = std::memcmp(digests_[a].data(), digests_[b].data(), digests_[a].size());
    return order != 0 ? order < 0 : a < b;
  };
  for (std::size_t b = 0; b + 1 < starts_.size(); ++b) {
    std::sort(by_digest_.begin() + starts_[b], by_digest_.begin() + starts_[b + 1], before);
  }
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
  if (by_digest_.empty()) return std::nullopt;
  const std::size_t b = bucket(digest);
  const auto end = by_digest_.begin() + starts_[b + 1];
  const auto found = std::lower_bound(by_digest_.begin() + starts_[b], end, digest,
                                      [this](std::uint32_t chunk, const Sha256Digest& wanted) {
                                        return std::memcmp(digests_[chunk].data(), wanted.data(),
                                                           wanted.size()) < 0;
                                      });
  if (found == end || digests_[*found] != digest) return std::nullopt;
  return static_cast<std::size_t>(found - by_digest_.begin());
}

void ChunkTable::offer(const Sha256Digest& digest, std::uint32_t length, HeldChunk where) {
  if (where.basis >= MAX_BASES || where.offset > MAX_HELD_OFFSET) return;
  const std::optional<std::size_t> first = first_with(digest);
  if (!first) return;
  const std::size_t chunk = by_digest_[*first];
  if (this->length(chunk) != length || held(chunk)) return;
  // Every chunk with this digest is held there (a repeated chunk is rare: the loop is short).
  for (std::size_t at = *first; at < by_digest_.size() && digests_[by_digest_[at]] == digest;
       ++at) {
    const std::uint32_t same = by_digest_[at];
    if (this->length(same) != length) continue;
    words_[same] = (words_[same] & LENGTH_MASK) | where.offset << LENGTH_BITS;
    holders_[same] = static_cast<std::uint16_t>(where.basis + 1);
  }
  ++held_;
}

std::optional<HeldChunk> ChunkTable::held(std::size_t chunk) const {
  if (holders_[chunk] == 0) return std::nullopt;
  return HeldChunk{std::size_t{holders_[chunk]} - 1, words_[chunk] >> LENGTH_BITS};
}

void ChunkTable::forget(std::size_t basis) {
  for (std::size_t i = 0; i < size(); ++i) {
    if (holders_[i] != basis + 1) continue;
    holders_[i] = 0;
    words_[i] &= LENGTH_MASK;
  }
  held_ = 0;
  for (std::size_t i = 0; i < by_digest_.size(); ++i) {
    const bool first = i == 0 || digests_[by_digest_[i]] != digests_[by_digest_[i - 1]];
    if (first && holders_[by_digest_[i]] != 0) ++held_;
  }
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
