#include "chunks/chunk_index.h"

#include <algorithm>

#include <fmt/format.h>

#include "chunks/chunker.h"
#include "text/ascii.h"

namespace ombrel {

namespace {

template <class Unsigned>
void append_big_endian(std::string& out, Unsigned value) {
  // The shift stays one byte ahead of the one used, because an unsigned counter could not drop
  // below zero to end the loop: four bytes use 24, 16, 8 and 0.
  for (std::size_t shift = sizeof(Unsigned) * 8; shift > 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> (shift - 8)) & 0xFF));
  }
}

// Does no bounds check: the caller must know that the whole integer lies inside the bytes.
template <class Unsigned>
Unsigned big_endian_at(std::string_view bytes, std::size_t at) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    // The unsigned cast matters: a negative char would be sign-extended and set all the higher
    // bits.
    value = static_cast<Unsigned>((value << 8) | static_cast<unsigned char>(bytes[at + i]));
  }
  return value;
}

}  // namespace

std::string write_chunk_index(const ChunkIndex& index) {
  std::string out;
  out.reserve(CHUNK_INDEX_HEADER_SIZE + CHUNK_RECORD_SIZE * index.chunks.size());
  out += CHUNK_INDEX_MAGIC;
  append_big_endian(out, CHUNK_INDEX_VERSION);
  append_big_endian(out, index.file_size);
  // The count is narrowed to 32 bits, so the caller must keep the list within that range.
  append_big_endian(out, static_cast<std::uint32_t>(index.chunks.size()));
  for (const ChunkRecord& chunk : index.chunks) {
    append_big_endian(out, chunk.length);
    out.append(reinterpret_cast<const char*>(chunk.sha256.data()), chunk.sha256.size());
  }
  return out;
}

Result<ChunkIndex> read_chunk_index(std::string_view bytes, std::uint64_t file_size) {
  ChunkIndex index;
  index.file_size = file_size;
  ChunkListSink sink(index);
  ChunkIndexStream stream(file_size, bytes.size(), sink);
  if (Status fed = stream.feed(bytes); !fed.ok()) return Error{fed.error()};
  if (Status done = stream.finish(); !done.ok()) return Error{done.error()};
  return index;
}

ChunkIndexStream::ChunkIndexStream(std::uint64_t file_size, std::uint64_t total_size,
                                   ChunkSink& sink)
    : file_size_(file_size), total_size_(total_size), sink_(sink) {
  if (total_size > MAX_CHUNK_INDEX_SIZE) {
    failure_ = Error{fmt::format("the chunk index has {} bytes, more than the {} allowed",
                                 total_size, MAX_CHUNK_INDEX_SIZE)};
  } else if (total_size < CHUNK_INDEX_HEADER_SIZE) {
    failure_ = Error{"not a chunk index"};
  }
}

Status ChunkIndexStream::feed(std::string_view bytes) {
  while (failure_.ok() && !bytes.empty()) {
    if (fed_ + bytes.size() > total_size_) {
      failure_ = Error{"the chunk index is longer than its listed size"};
      break;
    }
    const std::size_t want = header_read_ ? CHUNK_RECORD_SIZE : CHUNK_INDEX_HEADER_SIZE;
    const std::size_t take = std::min(want - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    fed_ += take;
    if (pending_.size() < want) break;
    failure_ = header_read_ ? record() : header();
    pending_.clear();
  }
  return failure_;
}

Status ChunkIndexStream::header() {
  const std::string_view bytes = pending_;
  if (!bytes.starts_with(CHUNK_INDEX_MAGIC)) return Error{"not a chunk index"};
  const auto version = big_endian_at<std::uint32_t>(bytes, 8);
  if (version != CHUNK_INDEX_VERSION) {
    return Error{fmt::format("chunk index format {} is not known (this launcher reads {})", version,
                             CHUNK_INDEX_VERSION)};
  }
  const auto listed_size = big_endian_at<std::uint64_t>(bytes, 12);
  if (listed_size != file_size_) {
    return Error{
        fmt::format("the chunk index is for a file of {} bytes, not {}", listed_size, file_size_)};
  }
  count_ = big_endian_at<std::uint32_t>(bytes, 20);
  // A count that the file's size cannot hold is refused before anything is set aside for it.
  const std::uint64_t most = file_size_ / CHUNK_MIN_SIZE + 1;
  if (count_ > MAX_INDEX_CHUNKS || count_ > most || (file_size_ == 0) != (count_ == 0)) {
    return Error{
        fmt::format("the chunk index lists {} chunks for a file of {} bytes", count_, file_size_)};
  }
  const std::uint64_t needed = CHUNK_INDEX_HEADER_SIZE + CHUNK_RECORD_SIZE * std::uint64_t{count_};
  if (total_size_ != needed) {
    return Error{fmt::format("the chunk index has {} bytes, but {} chunks take {}", total_size_,
                             count_, needed)};
  }
  header_read_ = true;
  sink_.begin(count_);
  return Status::success();
}

Status ChunkIndexStream::record() {
  const std::string_view bytes = pending_;
  ChunkRecord chunk;
  chunk.length = big_endian_at<std::uint32_t>(bytes, 0);
  const bool last = chunk_ + 1 == count_;
  if (chunk.length > CHUNK_MAX_SIZE || chunk.length < (last ? 1 : CHUNK_MIN_SIZE)) {
    return Error{fmt::format("chunk {} of the index has {} bytes, outside {}–{}", chunk_ + 1,
                             chunk.length, last ? 1 : CHUNK_MIN_SIZE, CHUNK_MAX_SIZE)};
  }
  // No overflow: at most 2^20 lengths below 2^19 each.
  summed_ += chunk.length;
  if (summed_ > file_size_) {
    return Error{
        fmt::format("chunk {} of the index ends past the file's {} bytes", chunk_ + 1, file_size_)};
  }
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data() + 4), chunk.sha256.size(),
              chunk.sha256.begin());
  ++chunk_;
  sink_.add(chunk);
  return Status::success();
}

Status ChunkIndexStream::finish() {
  if (!failure_.ok()) return failure_;
  if (!header_read_) return Error{"not a chunk index"};
  // Only a stream that ended early can get here with records missing: the header fixed the size.
  if (chunk_ != count_) {
    return Error{fmt::format("the chunk index has {} bytes, but {} chunks take {}", fed_, count_,
                             total_size_)};
  }
  if (summed_ != file_size_) {
    return Error{
        fmt::format("the chunks of the index add up to {} bytes, not {}", summed_, file_size_)};
  }
  return Status::success();
}

std::string chunk_index_path(std::string_view sha256) {
  return "chunks/" + ascii_lower(sha256);
}

}  // namespace ombrel
