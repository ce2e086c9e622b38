// The one cutting loop: the same chunks however the stream is split, each with its own bytes'
// digest and place, by content or by an index's lengths, and stopped by the first refusal.
#include "chunks/chunk_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/random_bytes.h"

namespace ombrel {
namespace {

Sha256Digest digest_of(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.finish_and_restart().value();
}

// Every chunk of `data` fed in pieces of the lengths `pieces` gives in turn, over and over.
template <class Cuts>
std::vector<CutChunk> cut(std::string_view data, const std::vector<std::size_t>& pieces,
                          Cuts cuts) {
  ChunkCutter<Cuts> cutter(std::move(cuts));
  std::vector<CutChunk> chunks;
  const auto keep = [&](const CutChunk& chunk) {
    chunks.push_back(chunk);
    return Status::success();
  };
  for (std::size_t at = 0, i = 0; at < data.size(); at += pieces[i], i = (i + 1) % pieces.size()) {
    EXPECT_TRUE(cutter.feed(data.substr(at, pieces[i]), keep).ok());
  }
  EXPECT_TRUE(cutter.finish(keep).ok());
  EXPECT_EQ(cutter.offset(), data.size());
  return chunks;
}

TEST(ChunkCutter, ContentCutsAreTheSameInOnePieceOrInPiecesOfAnySize) {
  // Varied bytes, then a run of one byte (only the maximum length ends its chunks), then a
  // short varied tail.
  const std::string data = test::pseudo_random_bytes(5, 700'000) +
                           std::string(3 * CHUNK_MAX_SIZE + 100, '\0') +
                           test::pseudo_random_bytes(6, 20'000);
  const std::vector<CutChunk> whole = cut(data, {data.size()}, Chunker{});
  ASSERT_GT(whole.size(), 10u);
  std::uint64_t at = 0;
  std::size_t at_maximum = 0;
  for (const CutChunk& chunk : whole) {
    ASSERT_EQ(chunk.offset, at);
    ASSERT_LE(chunk.length, CHUNK_MAX_SIZE);
    EXPECT_EQ(chunk.sha256, digest_of(std::string_view(data).substr(at, chunk.length)));
    if (chunk.length == CHUNK_MAX_SIZE) ++at_maximum;
    at += chunk.length;
  }
  EXPECT_EQ(at, data.size());
  EXPECT_GE(at_maximum, 3u);

  const std::vector<std::vector<std::size_t>> splits = {
      {1}, {7}, {4096}, {65'536}, {CHUNK_MAX_SIZE + 1}, {1, 65'535, 13, 300'000, 2}};
  for (const std::vector<std::size_t>& pieces : splits) {
    SCOPED_TRACE(pieces.front());
    EXPECT_EQ(cut(data, pieces, Chunker{}), whole);
  }
}

TEST(ChunkCutter, ListedCutsEndChunksAtTheIndexsLengths) {
  const std::string data = test::pseudo_random_bytes(9, 40);
  const std::vector<ChunkRecord> listed = {{5, {}}, {1, {}}, {10, {}}};
  struct Row {
    const char* name;
    std::size_t stream;                  // bytes of `data` fed
    std::vector<std::uint32_t> lengths;  // of the chunks cut, the one finish closes last
    bool exhausted;
    std::uint64_t open;  // before finish
  };
  const std::vector<Row> rows = {
      {"exactly the listed bytes", 16, {5, 1, 10}, true, 0},
      {"bytes past the last", 20, {5, 1, 10, 4}, true, 4},
      {"short in the last", 12, {5, 1, 6}, false, 6},
      {"short at a chunk's end", 6, {5, 1}, false, 0},
  };
  for (const Row& row : rows) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      const std::string_view stream = std::string_view(data).substr(0, row.stream);
      ChunkCutter<ListedCuts> cutter{ListedCuts(listed)};
      std::vector<CutChunk> chunks;
      const auto keep = [&](const CutChunk& chunk) {
        chunks.push_back(chunk);
        return Status::success();
      };
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        ASSERT_TRUE(cutter.feed(stream.substr(at, piece), keep).ok());
      }
      EXPECT_EQ(cutter.cuts().exhausted(), row.exhausted);
      EXPECT_EQ(cutter.open_length(), row.open);
      ASSERT_TRUE(cutter.finish(keep).ok());
      std::vector<std::uint32_t> lengths;
      std::uint64_t at = 0;
      for (const CutChunk& chunk : chunks) {
        lengths.push_back(chunk.length);
        EXPECT_EQ(chunk.offset, at);
        EXPECT_EQ(chunk.sha256, digest_of(stream.substr(at, chunk.length)));
        at += chunk.length;
      }
      EXPECT_EQ(lengths, row.lengths);
    }
  }
}

TEST(ChunkCutter, TheFirstRefusalEndsTheFeed) {
  const std::string data = test::pseudo_random_bytes(2, 30);
  const std::vector<ChunkRecord> listed = {{4, {}}, {4, {}}, {4, {}}};
  ChunkCutter<ListedCuts> cutter{ListedCuts(listed)};
  std::vector<std::uint64_t> told;
  const Status fed = cutter.feed(data, [&](const CutChunk& chunk) -> Status {
    told.push_back(chunk.offset);
    if (chunk.offset == 4) return Error{"refused"};
    return Status::success();
  });
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error(), "refused");
  EXPECT_EQ(told, (std::vector<std::uint64_t>{0, 4}));
}

}  // namespace
}  // namespace ombrel
