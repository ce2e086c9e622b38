/*
 * Converts a chunk index to and from its binary form. The writer lays out header and records as
 * given, without checking them; the reader takes nothing on faith and tests size, header, count
 * and each record in turn, so that every later read stays inside the bytes. Both share the
 * big-endian helpers, whose field width is that of the template type.
 */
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
  if (bytes.size() > MAX_CHUNK_INDEX_SIZE) {
    return Error{fmt::format("the chunk index has {} bytes, more than the {} allowed", bytes.size(),
                             MAX_CHUNK_INDEX_SIZE)};
  }
  // Must come before the reads at 8, 12 and 20, the last of which ends at byte 24.
  if (bytes.size() < CHUNK_INDEX_HEADER_SIZE || !bytes.starts_with(CHUNK_INDEX_MAGIC)) {
    return Error{"not a chunk index"};
  }
  const auto version = big_endian_at<std::uint32_t>(bytes, 8);
  if (version != CHUNK_INDEX_VERSION) {
    return Error{fmt::format("chunk index format {} is not known (this launcher reads {})", version,
                             CHUNK_INDEX_VERSION)};
  }
  ChunkIndex index;
  index.file_size = big_endian_at<std::uint64_t>(bytes, 12);
  if (index.file_size != file_size) {
    return Error{fmt::format("the chunk index is for a file of {} bytes, not {}", index.file_size,
                             file_size)};
  }
  const auto count = big_endian_at<std::uint32_t>(bytes, 20);
  // A count that the file's size cannot hold is refused before anything is set aside for it.
  const std::uint64_t most = file_size / CHUNK_MIN_SIZE + 1;
  // A file of 100,000 bytes can have at most 7 chunks: six of 16,384 and a shorter last one. An
  // empty file must have none, and any other at least one.
  if (count > MAX_INDEX_CHUNKS || count > most || (file_size == 0) != (count == 0)) {
    return Error{
        fmt::format("the chunk index lists {} chunks for a file of {} bytes", count, file_size)};
  }
  // Exact equality refuses trailing bytes as well as missing ones, and keeps the record reads
  // below in bounds. Three chunks take 24 + 108 = 132 bytes.
  if (bytes.size() != CHUNK_INDEX_HEADER_SIZE + CHUNK_RECORD_SIZE * std::size_t{count}) {
    return Error{fmt::format("the chunk index has {} bytes, but {} chunks take {}", bytes.size(),
                             count, CHUNK_INDEX_HEADER_SIZE + CHUNK_RECORD_SIZE * count)};
  }
  index.chunks.resize(count);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = CHUNK_INDEX_HEADER_SIZE + CHUNK_RECORD_SIZE * i;
    ChunkRecord& chunk = index.chunks[i];
    chunk.length = big_endian_at<std::uint32_t>(bytes, at);
    const bool last = i + 1 == count;
    if (chunk.length > CHUNK_MAX_SIZE || chunk.length < (last ? 1 : CHUNK_MIN_SIZE)) {
      return Error{fmt::format("chunk {} of the index has {} bytes, outside {}–{}", i + 1,
                               chunk.length, last ? 1 : CHUNK_MIN_SIZE, CHUNK_MAX_SIZE)};
    }
    // No overflow: at most 2^20 lengths below 2^19 each.
    total += chunk.length;
    // Testing inside the loop lets the error name the chunk that runs over; a sum that falls short
    // shows only after the last one.
    if (total > file_size) {
      return Error{
          fmt::format("chunk {} of the index ends past the file's {} bytes", i + 1, file_size)};
    }
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data() + at + 4), chunk.sha256.size(),
                chunk.sha256.begin());
  }
  if (total != file_size) {
    return Error{
        fmt::format("the chunks of the index add up to {} bytes, not {}", total, file_size)};
  }
  return index;
}

std::string chunk_index_path(std::string_view sha256) {
  return "chunks/" + ascii_lower(sha256);
}

}  // namespace ombrel
