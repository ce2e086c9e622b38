#pragma once
// Making a file's chunk index while its bytes stream past (the publisher reads each file once,
// for its digest and its index together), and checking a stream against an index the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "chunks/chunk_cutter.h"
#include "chunks/chunk_index.h"
#include "chunks/chunker.h"
#include "common/result.h"

namespace ombrel {

// One more chunk at the end of `index`; refused past MAX_INDEX_CHUNKS.
[[nodiscard]] Status append_chunk(ChunkIndex& index, const CutChunk& chunk);

class ChunkIndexBuilder {
 public:
  ChunkIndexBuilder() = default;
  ChunkIndexBuilder(const ChunkIndexBuilder&) = delete;
  ChunkIndexBuilder& operator=(const ChunkIndexBuilder&) = delete;

  // The next bytes of the file, in blocks of any size. Fails once the file needs more than
  // MAX_INDEX_CHUNKS chunks, or when a digest cannot be computed; nothing more may be fed then.
  [[nodiscard]] Status feed(std::string_view block);
  // The index of everything fed.
  [[nodiscard]] Result<ChunkIndex> finish();

 private:
  [[nodiscard]] Status add(const CutChunk& chunk);

  ChunkCutter<Chunker> cutter_;
  ChunkIndex index_;
};

// Whether a stream is, chunk by chunk, the file an index describes: each chunk's digest is
// compared as soon as its last byte is in.
class ChunkCheck {
 public:
  explicit ChunkCheck(const ChunkIndex& index) : index_(index), cutter_(ListedCuts(index.chunks)) {}
  ChunkCheck(const ChunkCheck&) = delete;
  ChunkCheck& operator=(const ChunkCheck&) = delete;

  void feed(std::string_view block);
  // Success when every chunk matched and the stream ended with the last one; otherwise the first
  // difference, naming the chunk ("chunk 3, bytes 40960 to 90111, is not the index's").
  [[nodiscard]] Status finish();

 private:
  [[nodiscard]] Status compare(const CutChunk& chunk);

  const ChunkIndex& index_;
  ChunkCutter<ListedCuts> cutter_;
  std::size_t checked_ = 0;  // chunks that matched
  std::optional<Status> failure_;
};

}  // namespace ombrel
