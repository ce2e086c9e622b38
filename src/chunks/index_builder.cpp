#include "chunks/index_builder.h"

#include <utility>

#include <fmt/format.h>

namespace ombrel {

Status ChunkIndexBuilder::feed(std::string_view block) {
  return cutter_.feed(block, [this](const CutChunk& chunk) { return add(chunk); });
}

Result<ChunkIndex> ChunkIndexBuilder::finish() {
  if (Status last = cutter_.finish([this](const CutChunk& chunk) { return add(chunk); });
      !last.ok()) {
    return Error{last.error()};
  }
  index_.file_size = cutter_.offset();
  return std::move(index_);
}

Status append_chunk(ChunkIndex& index, const CutChunk& chunk) {
  if (index.chunks.size() == MAX_INDEX_CHUNKS) {
    return Error{fmt::format("more than {} chunks", MAX_INDEX_CHUNKS)};
  }
  index.chunks.push_back({chunk.length, chunk.sha256});
  return Status::success();
}

Status ChunkIndexBuilder::add(const CutChunk& chunk) {
  return append_chunk(index_, chunk);
}

void ChunkCheck::feed(std::string_view block) {
  if (failure_) return;
  if (Status fed = cutter_.feed(block, [this](const CutChunk& chunk) { return compare(chunk); });
      !fed.ok()) {
    failure_ = std::move(fed);
  } else if (cutter_.cuts().exhausted() && cutter_.open_length() > 0) {
    failure_ = Error{fmt::format("{} bytes or more, the index lists {}",
                                 cutter_.offset() + cutter_.open_length(), index_.file_size)};
  }
}

Status ChunkCheck::compare(const CutChunk& chunk) {
  if (chunk.sha256 != index_.chunks[checked_].sha256) {
    return Error{fmt::format("chunk {}, bytes {} to {}, is not the index's", checked_ + 1,
                             chunk.offset, chunk.offset + chunk.length - 1)};
  }
  ++checked_;
  return Status::success();
}

Status ChunkCheck::finish() {
  if (failure_) return *failure_;
  if (!cutter_.cuts().exhausted()) {
    return Error{fmt::format("{} bytes, the index lists {}",
                             cutter_.offset() + cutter_.open_length(), index_.file_size)};
  }
  return Status::success();
}

}  // namespace ombrel
