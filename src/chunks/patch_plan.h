#pragma once
// How a new file is put together from chunks held locally and ranges fetched from the server:
// the index's chunks in order, each held one copied alone, each run of missing ones fetched in
// one request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "chunks/chunk_index.h"

namespace ombrel {

// Where a chunk is held locally: in which basis file, from which byte.
struct HeldChunk {
  std::size_t basis = 0;
  std::uint64_t offset = 0;
};

// The chunks of an index that local files hold, learned as those files are cut.
class LocalChunks {
 public:
  explicit LocalChunks(const ChunkIndex& index);

  // A chunk of a basis, cut and hashed: kept when the index needs it and no other copy is known.
  void offer(const Sha256Digest& digest, std::uint32_t length, HeldChunk where);
  [[nodiscard]] std::optional<HeldChunk> find(const ChunkRecord& chunk) const;

 private:
  struct DigestHash {
    std::size_t operator()(const Sha256Digest& d) const;
  };
  struct Entry {
    std::uint32_t length = 0;
    std::optional<HeldChunk> held;
  };
  std::unordered_map<Sha256Digest, Entry, DigestHash> wanted_;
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

[[nodiscard]] std::vector<PatchStep> plan_patch(const ChunkIndex& index, const LocalChunks& local);

}  // namespace ombrel
