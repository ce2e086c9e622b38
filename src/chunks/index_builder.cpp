/*
 * Two consumers of a file's bytes, fed in order in blocks of any size and then finished.
 * ChunkIndexBuilder lets the chunker choose where chunks end and records them; ChunkCheck takes
 * the ends from an existing index and compares digests. Each keeps one running hash that restarts
 * at every chunk end, so a chunk may span many blocks.
 */
#include "chunks/index_builder.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace ombrel {

Status ChunkIndexBuilder::feed(std::string_view block) {
  // One block may close several chunks: with a cut at 40,000 in 100,000 bytes, the other 60,000 go
  // round again.
  while (!block.empty()) {
    const std::optional<std::size_t> cut = chunker_.find_cut(block);
    const std::size_t take = cut.value_or(block.size());
    hash_.update(block.data(), take);
    // A chunk never passes CHUNK_MAX_SIZE, so its length fits.
    open_ += static_cast<std::uint32_t>(take);
    index_.file_size += take;
    block.remove_prefix(take);
    if (cut) {
      if (Status closed = close_chunk(); !closed.ok()) return closed;
    }
  }
  return Status::success();
}

Result<ChunkIndex> ChunkIndexBuilder::finish() {
  // Nothing is open after a cut at the very end or for an empty stream, which yields no chunks.
  if (open_ > 0) {
    if (Status closed = close_chunk(); !closed.ok()) return Error{closed.error()};
  }
  // The index is moved out, so the builder is not for use afterwards.
  return std::move(index_);
}

Status ChunkIndexBuilder::close_chunk() {
  if (index_.chunks.size() == MAX_INDEX_CHUNKS) {
    return Error{fmt::format("more than {} chunks", MAX_INDEX_CHUNKS)};
  }
  const std::optional<Sha256Digest> digest = hash_.finish_and_restart();
  if (!digest) return Error{"cannot compute SHA-256"};
  index_.chunks.push_back({open_, *digest});
  open_ = 0;
  return Status::success();
}

void ChunkCheck::feed(std::string_view block) {
  // The first failure sticks: later blocks are ignored and finish() reports it.
  while (!block.empty() && !failure_) {
    if (chunk_ == index_.chunks.size()) {
      failure_ = Error{fmt::format("{} bytes or more, the index lists {}", offset_ + block.size(),
                                   index_.file_size)};
      return;
    }
    const ChunkRecord& chunk = index_.chunks[chunk_];
    const std::size_t take = std::min<std::size_t>(chunk.length - filled_, block.size());
    hash_.update(block.data(), take);
    filled_ += static_cast<std::uint32_t>(take);
    block.remove_prefix(take);
    if (filled_ < chunk.length) return;
    const std::optional<Sha256Digest> digest = hash_.finish_and_restart();
    if (!digest) {
      failure_ = Error{"cannot compute SHA-256"};
      return;
    }
    if (*digest != chunk.sha256) {
      failure_ = Error{fmt::format("chunk {}, bytes {} to {}, is not the index's", chunk_ + 1,
                                   offset_, offset_ + chunk.length - 1)};
      return;
    }
    offset_ += chunk.length;
    filled_ = 0;
    ++chunk_;
  }
}

Status ChunkCheck::finish() {
  if (failure_) return *failure_;
  if (chunk_ != index_.chunks.size()) {
    return Error{fmt::format("{} bytes, the index lists {}", offset_ + filled_, index_.file_size)};
  }
  return Status::success();
}

}  // namespace ombrel
