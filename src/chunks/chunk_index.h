#pragma once
// The chunk index of a published file: its content-defined chunks in order, each with its length
// and SHA-256. The format (layout, limits, how chunks are cut) is written down once, in
// docs/chunk-indexes.md; the constants below are that document's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "crypto/sha256.h"

namespace ombrel {

inline constexpr std::string_view CHUNK_INDEX_MAGIC = "OMBRCHNK";
inline constexpr std::uint32_t CHUNK_INDEX_VERSION = 1;
inline constexpr std::size_t CHUNK_INDEX_HEADER_SIZE = 24;
inline constexpr std::size_t CHUNK_RECORD_SIZE = 36;
// A reader holds at most this many chunks (36 MiB of index; a 16 GiB file of the shortest
// chunks, about 50 GiB of ordinary data); a publisher leaves a larger file without an index.
inline constexpr std::size_t MAX_INDEX_CHUNKS = std::size_t{1} << 20;
inline constexpr std::size_t MAX_CHUNK_INDEX_SIZE =
    CHUNK_INDEX_HEADER_SIZE + CHUNK_RECORD_SIZE * MAX_INDEX_CHUNKS;

struct ChunkRecord {
  std::uint32_t length = 0;
  Sha256Digest sha256{};
  bool operator==(const ChunkRecord&) const = default;
};

struct ChunkIndex {
  std::uint64_t file_size = 0;
  std::vector<ChunkRecord> chunks;
  bool operator==(const ChunkIndex&) const = default;
};

// The index in format version 1.
[[nodiscard]] std::string write_chunk_index(const ChunkIndex& index);

// Reads an index of a file of `file_size` bytes, refusing with the reason anything that is not
// exactly a version 1 index of such a file: a wrong header, a size past MAX_CHUNK_INDEX_SIZE or
// not that of its chunk count, a chunk length out of bounds, lengths that do not add up.
[[nodiscard]] Result<ChunkIndex> read_chunk_index(std::string_view bytes, std::uint64_t file_size);

// Where an index's chunks go as they are read.
class ChunkSink {
 public:
  ChunkSink() = default;
  ChunkSink(const ChunkSink&) = default;
  ChunkSink(ChunkSink&&) = default;
  ChunkSink& operator=(const ChunkSink&) = default;
  ChunkSink& operator=(ChunkSink&&) = default;
  virtual ~ChunkSink() = default;
  // Once, before the first chunk: how many follow (already checked against the file's size).
  virtual void begin(std::size_t count) = 0;
  virtual void add(const ChunkRecord& chunk) = 0;
};

// The chunks as a list, appended to `index`'s.
class ChunkListSink final : public ChunkSink {
 public:
  explicit ChunkListSink(ChunkIndex& index) : index_(index) {}
  void begin(std::size_t count) override { index_.chunks.reserve(count); }
  void add(const ChunkRecord& chunk) override { index_.chunks.push_back(chunk); }

 private:
  ChunkIndex& index_;
};

// read_chunk_index's checks on bytes as they arrive, `total_size` of them in all, each chunk
// handed on as soon as its record is in: the index is never held twice.
class ChunkIndexStream {
 public:
  ChunkIndexStream(std::uint64_t file_size, std::uint64_t total_size, ChunkSink& sink);
  // The next bytes; once a check fails, the same failure for every later call.
  [[nodiscard]] Status feed(std::string_view bytes);
  // Success when exactly `total_size` bytes made a valid index.
  [[nodiscard]] Status finish();

 private:
  [[nodiscard]] Status header();
  [[nodiscard]] Status record();

  std::uint64_t file_size_;
  std::uint64_t total_size_;
  ChunkSink& sink_;
  std::string pending_;  // the header or a record, until it is whole
  std::uint64_t fed_ = 0;
  bool header_read_ = false;
  std::uint32_t count_ = 0;
  std::size_t chunk_ = 0;     // records read
  std::uint64_t summed_ = 0;  // their lengths
  Status failure_;
};

// Where an index is served, relative to the base URL: "chunks/" and its digest in lower case.
[[nodiscard]] std::string chunk_index_path(std::string_view sha256);

}  // namespace ombrel
