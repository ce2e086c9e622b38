#pragma once
// The one loop that cuts a stream into chunks and digests each as its bytes pass, for the
// publisher's index, the launcher's cut of a local file and the audit's check of a served one.
// Where a chunk ends is the rule's: the format's content-defined cuts (Chunker) or the lengths
// an index lists (ListedCuts). Both are called once per block and per chunk, never per byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "chunks/chunk_index.h"
#include "chunks/chunker.h"
#include "common/result.h"
#include "crypto/sha256.h"

namespace ombrel {

struct CutChunk {
  std::uint64_t offset = 0;  // where it begins in the stream
  std::uint32_t length = 0;
  Sha256Digest sha256{};
  bool operator==(const CutChunk&) const = default;
};

// The cuts at the ends of an index's chunks, in order. Past the last there is none: the bytes
// that follow stay in the open chunk, however many.
class ListedCuts {
 public:
  explicit ListedCuts(const std::vector<ChunkRecord>& chunks) : chunks_(&chunks) {}
  // As Chunker::find_cut.
  [[nodiscard]] std::optional<std::size_t> find_cut(std::string_view block);
  // Every listed chunk has been cut.
  [[nodiscard]] bool exhausted() const { return next_ == chunks_->size(); }

 private:
  const std::vector<ChunkRecord>* chunks_;
  std::size_t next_ = 0;
  std::uint64_t filled_ = 0;  // bytes of the next chunk so far
};

// `Cuts` has find_cut(block) as Chunker's. `on_chunk(const CutChunk&)` returns a Status: the
// first failure ends the feed and is its result; nothing more may be fed then.
template <class Cuts>
class ChunkCutter {
 public:
  ChunkCutter() = default;
  explicit ChunkCutter(Cuts cuts) : cuts_(std::move(cuts)) {}
  ChunkCutter(const ChunkCutter&) = delete;
  ChunkCutter& operator=(const ChunkCutter&) = delete;

  // The next bytes of the stream, in blocks of any size: the chunks are the same however it is
  // split.
  template <class OnChunk>
  [[nodiscard]] Status feed(std::string_view block, OnChunk&& on_chunk) {
    while (!block.empty()) {
      const std::optional<std::size_t> cut = cuts_.find_cut(block);
      const std::size_t take = cut.value_or(block.size());
      hash_.update(block.data(), take);
      open_ += take;
      block.remove_prefix(take);
      if (cut) {
        if (Status closed = close(on_chunk); !closed.ok()) return closed;
      }
    }
    return Status::success();
  }

  // At the end of the stream: its last chunk, when bytes are left uncut.
  template <class OnChunk>
  [[nodiscard]] Status finish(OnChunk&& on_chunk) {
    return open_ > 0 ? close(on_chunk) : Status::success();
  }

  // Where the open chunk begins: after finish, the stream's length.
  [[nodiscard]] std::uint64_t offset() const { return offset_; }
  // Its bytes so far.
  [[nodiscard]] std::uint64_t open_length() const { return open_; }
  [[nodiscard]] const Cuts& cuts() const { return cuts_; }

 private:
  template <class OnChunk>
  Status close(OnChunk& on_chunk) {
    const std::optional<Sha256Digest> digest = hash_.finish_and_restart();
    if (!digest) return Error{"cannot compute SHA-256"};
    // Both rules end a chunk within a length a record can hold.
    const CutChunk chunk{offset_, static_cast<std::uint32_t>(open_), *digest};
    offset_ += open_;
    open_ = 0;
    return on_chunk(chunk);
  }

  Cuts cuts_;
  Sha256 hash_;
  std::uint64_t offset_ = 0;
  std::uint64_t open_ = 0;
};

}  // namespace ombrel
