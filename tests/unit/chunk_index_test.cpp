// The chunk index format: made while a file streams, pinned to the published layout, read back
// whole, and refused with a reason when it is anything but the index of the file in question.
#include "chunks/chunk_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chunks/chunker.h"
#include "chunks/index_builder.h"
#include "support/random_bytes.h"

namespace ombrel {
namespace {

// Streams `data` through a builder in blocks of at most `block` bytes; the last may be shorter,
// and empty data feeds nothing. A failure is recorded as a test failure and yields an empty index,
// so callers can go on.
ChunkIndex index_of(std::string_view data, std::size_t block = 65'536) {
  ChunkIndexBuilder builder;
  for (std::size_t at = 0; at < data.size(); at += block) {
    EXPECT_TRUE(builder.feed(data.substr(at, block)).ok());
  }
  Result<ChunkIndex> index = builder.finish();
  EXPECT_TRUE(index.ok()) << index.error();
  return index.ok() ? std::move(index).value() : ChunkIndex{};
}

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.update(data.data(), data.size());
  return hash.hex_digest();
}

TEST(ChunkIndex, MadeWhileStreamingAsTheFormatSays) {
  const std::string data = test::pseudo_random_bytes(1, 1 << 20);
  const ChunkIndex index = index_of(data);
  EXPECT_EQ(index.file_size, data.size());
  ASSERT_EQ(index.chunks.size(), 20u);
  // Chunks carry only lengths, so each one's offset is the sum of those before it.
  std::size_t at = 0;
  for (const ChunkRecord& chunk : index.chunks) {
    EXPECT_EQ(digest_hex(chunk.sha256), sha256_hex(data.substr(at, chunk.length)));
    at += chunk.length;
  }
  // Cuts depend on the content, not on how it arrives: blocks of 1000 bytes must give the same
  // index as blocks of 65,536.
  EXPECT_EQ(index_of(data, 1000), index);

  // The size follows from a 24-byte header and 36 bytes per chunk, a 4-byte length and a 32-byte
  // digest: 24 + 20 × 36 = 744.
  const std::string bytes = write_chunk_index(index);
  // Size and digest from an independent Python implementation of docs/chunk-indexes.md's
  // description.
  EXPECT_EQ(bytes.size(), 744u);
  EXPECT_EQ(sha256_hex(bytes), "0c2dd4d7570d018511a34aa57f0cb22adb1e64b9552fd538abbf0f91910fb39a");
  const Result<ChunkIndex> read = read_chunk_index(bytes, data.size());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), index);

  // An empty file has a valid index too: a header with no records.
  const Result<ChunkIndex> empty = read_chunk_index(write_chunk_index(index_of("")), 0);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->chunks.empty());
}

// What a stream hands on, in order.
class Collected final : public ChunkSink {
 public:
  void begin(std::size_t count) override { announced = count; }
  void add(const ChunkRecord& chunk) override { chunks.push_back(chunk); }
  std::optional<std::size_t> announced;
  std::vector<ChunkRecord> chunks;
};

// A patch reads the index as the body arrives: records cut anywhere between reads come out as
// read whole, and a fault is found in the read that brings it.
TEST(ChunkIndex, ReadAsItArrivesInPiecesOfAnySize) {
  const std::string data = test::pseudo_random_bytes(2, 600'000);
  const ChunkIndex index = index_of(data);
  const std::string bytes = write_chunk_index(index);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{36}, bytes.size()}) {
    SCOPED_TRACE(piece);
    Collected sink;
    ChunkIndexStream stream(data.size(), bytes.size(), sink);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(stream.feed(std::string_view(bytes).substr(at, piece)).ok());
    }
    ASSERT_TRUE(stream.finish().ok());
    EXPECT_EQ(sink.announced, index.chunks.size());
    EXPECT_EQ(sink.chunks, index.chunks);
  }
  std::string bad = bytes;
  bad[CHUNK_INDEX_HEADER_SIZE + CHUNK_RECORD_SIZE] = 0x7f;  // chunk 2's length
  Collected sink;
  ChunkIndexStream stream(data.size(), bad.size(), sink);
  const std::size_t second_end = CHUNK_INDEX_HEADER_SIZE + 2 * CHUNK_RECORD_SIZE;
  EXPECT_TRUE(stream.feed(std::string_view(bad).substr(0, second_end - 1)).ok());
  EXPECT_FALSE(stream.feed(std::string_view(bad).substr(second_end - 1, 1)).ok());
  EXPECT_EQ(sink.chunks.size(), 1u);
  // Cut short: the header promised more.
  Collected short_sink;
  ChunkIndexStream cut(data.size(), bytes.size(), short_sink);
  EXPECT_TRUE(cut.feed(std::string_view(bytes).substr(0, bytes.size() - 1)).ok());
  EXPECT_FALSE(cut.finish().ok());
  // One byte past the size it was listed with, after a whole index: refused as it comes.
  Collected long_sink;
  ChunkIndexStream longer(data.size(), bytes.size(), long_sink);
  EXPECT_TRUE(longer.feed(bytes).ok());
  EXPECT_FALSE(longer.feed("x").ok());
  EXPECT_FALSE(longer.finish().ok());
}

// An index holds at most the format's number of chunks: the one past it is refused, not added.
TEST(ChunkIndex, AppendStopsAtTheLargestIndex) {
  ChunkIndex index;
  index.chunks.resize(MAX_INDEX_CHUNKS - 1);
  const CutChunk chunk{0, CHUNK_MIN_SIZE, {}};
  EXPECT_TRUE(append_chunk(index, chunk).ok());
  EXPECT_EQ(index.chunks.size(), MAX_INDEX_CHUNKS);
  EXPECT_FALSE(append_chunk(index, chunk).ok());
  EXPECT_EQ(index.chunks.size(), MAX_INDEX_CHUNKS);
}

// Overwrites four existing bytes, most significant first, so the value 2 becomes 0, 0, 0, 2. The
// string must already reach `at` + 4.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  }
}

// Builds an index with the given lengths and all-zero digests, without requiring the lengths to
// fit the file size. That is enough for the reader, which sees only the index and cannot compare
// digests with content.
std::string index_bytes(std::vector<std::uint32_t> lengths, std::uint64_t file_size) {
  ChunkIndex index{file_size, {}};
  for (const std::uint32_t length : lengths) index.chunks.push_back({length, {}});
  return write_chunk_index(index);
}

// The rows at the bounds are read; every other row is refused with its reason.
TEST(ChunkIndex, RefusesWhatIsNotTheIndexOfTheFile) {
  constexpr std::uint32_t MIN = CHUNK_MIN_SIZE;
  constexpr std::uint64_t SIZE = 2 * MIN + 10;
  const std::string good = index_bytes({MIN, MIN, 10}, SIZE);
  ASSERT_TRUE(read_chunk_index(good, SIZE).ok());
  const auto edited = [&](auto change) {
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t file_size;
    std::optional<std::string> error;  // nothing: read
  };
  // Uniform bytes never meet the hash's condition: every chunk is cut at the maximum.
  const std::string uniform(3 * CHUNK_MAX_SIZE + 10, 'u');
  ASSERT_EQ(index_of(uniform).chunks[0].length, CHUNK_MAX_SIZE);
  const std::vector<Case> cases = {
      {"chunks of exactly the maximum",
       index_bytes({CHUNK_MAX_SIZE, MIN, 10}, CHUNK_MAX_SIZE + MIN + 10), CHUNK_MAX_SIZE + MIN + 10,
       std::nullopt},
      {"the index of uniform bytes", write_chunk_index(index_of(uniform)), uniform.size(),
       std::nullopt},
      {"empty", "", SIZE, "not a chunk index"},
      {"other magic", edited([](std::string& b) { b[0] = 'X'; }), SIZE, "not a chunk index"},
      {"a later format", edited([](std::string& b) { put_u32(b, 8, 2); }), SIZE,
       "chunk index format 2 is not known (this launcher reads 1)"},
      {"another file's size", good, SIZE + 1,
       "the chunk index is for a file of 32778 bytes, not 32779"},
      {"more chunks than the size holds", edited([](std::string& b) { put_u32(b, 20, 4); }), SIZE,
       "the chunk index lists 4 chunks for a file of 32778 bytes"},
      // Refused from the header alone, before anything is set aside for the chunks.
      {"more chunks than any reader holds",
       [] {
         std::string header = index_bytes({}, 1ull << 40);
         put_u32(header, 20, (1u << 20) + 1);
         return header;
       }(),
       1ull << 40, "the chunk index lists 1048577 chunks for a file of 1099511627776 bytes"},
      {"chunks in an empty file", index_bytes({1}, 0), 0,
       "the chunk index lists 1 chunks for a file of 0 bytes"},
      {"a record cut short", good.substr(0, good.size() - 1), SIZE,
       "the chunk index has 131 bytes, but 3 chunks take 132"},
      {"a byte after the last record", good + "x", SIZE,
       "the chunk index has 133 bytes, but 3 chunks take 132"},
      {"a chunk below the minimum", index_bytes({MIN - 1, MIN + 1, 10}, SIZE), SIZE,
       "chunk 1 of the index has 16383 bytes, outside 16384–262144"},
      {"an empty last chunk", index_bytes({MIN, MIN + 10, 0}, SIZE), SIZE,
       "chunk 3 of the index has 0 bytes, outside 1–262144"},
      {"a chunk above the maximum", index_bytes({CHUNK_MAX_SIZE + 1, 10}, CHUNK_MAX_SIZE + 11),
       CHUNK_MAX_SIZE + 11, "chunk 1 of the index has 262145 bytes, outside 16384–262144"},
      {"lengths past the end", index_bytes({MIN, MIN, 11}, SIZE), SIZE,
       "chunk 3 of the index ends past the file's 32778 bytes"},
      {"lengths short of the end", index_bytes({MIN, MIN, 9}, SIZE), SIZE,
       "the chunks of the index add up to 32777 bytes, not 32778"},
      {"larger than any index", std::string(MAX_CHUNK_INDEX_SIZE + 1, 'x'), SIZE,
       "the chunk index has 37748761 bytes, more than the 37748760 allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ChunkIndex> read = read_chunk_index(c.bytes, c.file_size);
    if (!c.error) {
      EXPECT_TRUE(read.ok()) << read.error();
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), *c.error);
  }
}

// Feeds a stream to ChunkCheck and expects success only for the very file the index was made from.
// Damage within a chunk is reported by that chunk's number and byte range, a wrong total by the
// two sizes.
TEST(ChunkCheck, NamesTheFirstChunkThatIsNotTheIndexs) {
  const std::string data = test::pseudo_random_bytes(7, 300'000);
  const ChunkIndex index = index_of(data);
  ASSERT_GE(index.chunks.size(), 3u);
  // The offset at which chunk 3 starts, counting chunks from 1.
  const std::uint64_t third = index.chunks[0].length + index.chunks[1].length;
  std::string damaged = data;
  // Flipping one bit guarantees a different byte while the length stays the same, so only the
  // digest can tell.
  damaged[third + 5] ^= 1;
  // Builds the expected message; offsets count from 0 and the end is inclusive, so a first chunk
  // of 20000 bytes would read "bytes 0 to 19999".
  const auto chunk_text = [&](std::size_t number, std::uint64_t offset) {
    return "chunk " + std::to_string(number) + ", bytes " + std::to_string(offset) + " to " +
           std::to_string(offset + index.chunks[number - 1].length - 1) + ", is not the index's";
  };
  struct Case {
    const char* name;
    std::string stream;
    std::optional<std::string> error;  // none: it is the file
  };
  // With the first byte gone, everything shifts and chunk 1 already differs. With only the last
  // byte gone or one added, the message gives the sizes instead of a chunk.
  const std::vector<Case> cases = {
      {"the file", data, std::nullopt},
      {"a byte changed in chunk 3", damaged, chunk_text(3, third)},
      {"the first byte missing", data.substr(1), chunk_text(1, 0)},
      {"the last byte missing", data.substr(0, data.size() - 1),
       "299999 bytes, the index lists 300000"},
      {"a byte more", data + "x", "300001 bytes or more, the index lists 300000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkCheck check(index);
    // Blocks of 4096 bytes need not end where chunks do, so the check has to find the boundaries
    // inside them.
    for (std::size_t at = 0; at < c.stream.size(); at += 4096) {
      check.feed(std::string_view(c.stream).substr(at, 4096));
    }
    // The verdict is read only here, after the whole stream has been fed, even when an early chunk
    // was already wrong.
    const Status checked = check.finish();
    if (!c.error) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace ombrel
