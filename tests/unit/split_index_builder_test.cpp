// The index made on two threads is exactly the one made on one, however each side's blocks are
// cut and however far one side runs ahead; a stream that stops lets a waiting side go.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "chunks/index_builder.h"
#include "chunks/split_index_builder.h"
#include "support/random_bytes.h"

namespace ombrel {
namespace {

ChunkIndex one_thread(const std::string& data) {
  ChunkIndexBuilder builder;
  EXPECT_TRUE(builder.feed(data).ok());
  Result<ChunkIndex> index = builder.finish();
  EXPECT_TRUE(index.ok());
  return index.ok() ? index.value() : ChunkIndex{};
}

void feed_in_blocks(const std::string& data, std::size_t block,
                    const std::function<void(std::string_view)>& side) {
  for (std::size_t at = 0; at < data.size(); at += block) {
    side(std::string_view(data).substr(at, block));
  }
}

TEST(SplitIndexBuilder, MakesTheIndexOneThreadMakes) {
  const std::string data = test::pseudo_random_bytes(7, 3'000'000);
  struct Row {
    const char* name;
    std::size_t cut_block;
    std::size_t digest_block;
    bool digests_first;  // the digest side starts before the cut side has looked at anything
  };
  const Row rows[] = {
      {"same blocks", 128 * 1024, 128 * 1024, false},
      {"cut side in small blocks", 1000, 128 * 1024, false},
      {"digest side in small blocks", 128 * 1024, 333, false},
      {"digest side waiting from the start", 64 * 1024, 64 * 1024, true},
      {"one block each", data.size(), data.size(), true},
  };
  // Byte by byte against pairs of bytes, the digest side waiting on nearly every step: a cut
  // side that claims one byte more than it looked at shows here.
  const std::string small = test::pseudo_random_bytes(9, 300'000);
  {
    SplitIndexBuilder builder;
    std::thread digests(
        [&] { feed_in_blocks(small, 2, [&](std::string_view b) { builder.digest(b); }); });
    std::thread cuts(
        [&] { feed_in_blocks(small, 1, [&](std::string_view b) { builder.find_cuts(b); }); });
    cuts.join();
    digests.join();
    Result<ChunkIndex> index = builder.finish();
    ASSERT_TRUE(index.ok()) << index.error();
    EXPECT_EQ(index.value(), one_thread(small)) << "byte by byte";
  }
  for (const Row& row : rows) {
    SplitIndexBuilder builder;
    std::thread digests([&] {
      feed_in_blocks(data, row.digest_block, [&](std::string_view b) { builder.digest(b); });
    });
    if (row.digests_first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread cuts([&] {
      feed_in_blocks(data, row.cut_block, [&](std::string_view b) { builder.find_cuts(b); });
    });
    cuts.join();
    digests.join();
    Result<ChunkIndex> index = builder.finish();
    ASSERT_TRUE(index.ok()) << row.name << ": " << index.error();
    EXPECT_EQ(index.value(), one_thread(data)) << row.name;
  }
}

TEST(SplitIndexBuilder, AnEmptyStreamHasAnEmptyIndex) {
  SplitIndexBuilder builder;
  Result<ChunkIndex> index = builder.finish();
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index.value(), (ChunkIndex{0, {}}));
}

// The cut side never sees the block the digest side waits on (its pipe stopped): abandon wakes
// the digest side, and there is no index.
TEST(SplitIndexBuilder, AbandonReleasesAWaitingDigestSide) {
  const std::string data = test::pseudo_random_bytes(8, 200'000);
  SplitIndexBuilder builder;
  std::thread digests([&] { builder.digest(data); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  builder.abandon();
  digests.join();
  EXPECT_FALSE(builder.finish().ok());
}

}  // namespace
}  // namespace ombrel
