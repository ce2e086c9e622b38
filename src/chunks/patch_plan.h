#pragma once
// How a new file is put together from chunks held locally and ranges fetched from the server:
// the index's chunks in order, each held one copied alone, each run of missing ones fetched in
// one request. The index is held in one compact form, with where each chunk is held beside it,
// and the steps are worked out one at a time: an index of the most chunks a reader takes
// (MAX_INDEX_CHUNKS) costs 46 bytes a chunk and 256 KiB of lookup buckets, no more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "chunks/chunk_index.h"
#include "chunks/chunker.h"

namespace ombrel {

// Where a chunk is held locally: in which basis file, from which byte.
struct HeldChunk {
  std::size_t basis = 0;
  std::uint64_t offset = 0;
};

// A chunk index read for a patch, and the chunks of it that local files hold, learned as those
// files are cut.
class ChunkTable final : public ChunkSink {
 public:
  // Held places are kept for this many basis files (the file's own older copy, its temporary
  // file, any installed file), up to this offset in each.
  static constexpr std::size_t MAX_BASES = 65535;
  static constexpr std::uint64_t MAX_HELD_OFFSET = (std::uint64_t{1} << 45) - 1;

  ChunkTable() = default;
  // The chunks of `index`, ready for offers.
  explicit ChunkTable(const ChunkIndex& index);

  // As an index is read (ChunkIndexStream); ready() once the last chunk is in.
  void begin(std::size_t count) override;
  void add(const ChunkRecord& chunk) override;
  void ready();

  [[nodiscard]] std::size_t size() const { return digests_.size(); }
  [[nodiscard]] std::uint32_t length(std::size_t chunk) const;
  [[nodiscard]] const Sha256Digest& digest(std::size_t chunk) const { return digests_[chunk]; }

  // A chunk of a basis, cut and hashed: kept when the index needs it and no other copy is known.
  void offer(const Sha256Digest& digest, std::uint32_t length, HeldChunk where);
  [[nodiscard]] std::optional<HeldChunk> held(std::size_t chunk) const;
  // Every chunk of the index is held: no more basis is worth reading.
  [[nodiscard]] bool all_held() const { return held_ == distinct_; }
  [[nodiscard]] bool any_held() const { return held_ > 0; }
  // A chunk of this basis held nothing like the index's (changed behind the verification cache,
  // gone): none of its chunks counts as held any more, so they are fetched instead.
  void forget(std::size_t basis);

 private:
  // Where in by_digest_ the first chunk (in the index's order) with this digest is, if any.
  [[nodiscard]] std::optional<std::size_t> first_with(const Sha256Digest& digest) const;
  [[nodiscard]] std::size_t bucket(const Sha256Digest& digest) const;

  std::vector<Sha256Digest> digests_;
  // Per chunk: its length in the low bits, then the offset where it is held.
  std::vector<std::uint64_t> words_;
  // Per chunk: the basis that holds it + 1 (0: not held).
  std::vector<std::uint16_t> holders_;
  // The chunk numbers ordered by digest (then number), for lookups; starts_[b] is where the
  // digests whose first bucket_bits_ bits are b begin (at most 2^16 + 1 of them).
  std::vector<std::uint32_t> by_digest_;
  std::vector<std::uint32_t> starts_;
  unsigned bucket_bits_ = 0;
  std::size_t distinct_ = 0;
  std::size_t held_ = 0;
};

struct PatchStep {
  // Chunks first_chunk .. first_chunk + chunk_count - 1 of the index, bytes offset .. offset +
  // length - 1 of the new file.
  std::size_t first_chunk = 0;
  std::size_t chunk_count = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Set: one chunk copied from there. Not set: a run of missing chunks, fetched together.
  std::optional<HeldChunk> held;
};

// The step that begins at `first_chunk` (below table.size()), which begins at byte `offset`; the
// next one begins where it ends.
[[nodiscard]] PatchStep patch_step_at(const ChunkTable& table, std::size_t first_chunk,
                                      std::uint64_t offset);

}  // namespace ombrel
