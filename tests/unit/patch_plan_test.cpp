// The order of a patch: chunks held locally are copied one by one, each run of missing chunks
// is one range, and a digest held with another length is not the chunk.
#include <gtest/gtest.h>

#include "chunks/patch_plan.h"

namespace ombrel {
namespace {

Sha256Digest digest(std::uint8_t tag) {
  Sha256Digest d{};
  d.fill(tag);
  return d;
}

struct Planned {
  std::size_t first_chunk;
  std::size_t chunk_count;
  std::uint64_t offset;
  std::uint64_t length;
  std::optional<std::size_t> basis;
  bool operator==(const Planned&) const = default;
};

std::vector<Planned> planned(const ChunkTable& table) {
  std::vector<Planned> out;
  std::uint64_t offset = 0;
  for (std::size_t chunk = 0; chunk < table.size();) {
    const PatchStep s = patch_step_at(table, chunk, offset);
    out.push_back({s.first_chunk, s.chunk_count, s.offset, s.length,
                   s.held ? std::optional(s.held->basis) : std::nullopt});
    chunk += s.chunk_count;
    offset += s.length;
  }
  return out;
}

TEST(PatchPlan, MissingRunsAreOneRangeEachAndHeldChunksAreCopied) {
  // Chunks 1 to 5: 1 held, 2 and 3 missing, 4 held elsewhere, 5 missing; 6 repeats 1.
  const ChunkIndex index{600,
                         {{100, digest(1)},
                          {100, digest(2)},
                          {100, digest(3)},
                          {100, digest(4)},
                          {100, digest(5)},
                          {100, digest(1)}}};
  ChunkTable table(index);
  table.offer(digest(4), 100, {1, 7000});
  table.offer(digest(1), 100, {0, 300});
  table.offer(digest(1), 100, {1, 0});     // a second copy changes nothing
  table.offer(digest(5), 99, {0, 0});      // same digest, other length: not the chunk
  table.offer(digest(9), 100, {0, 1000});  // not in the index
  EXPECT_EQ(planned(table), (std::vector<Planned>{
                                {0, 1, 0, 100, 0},
                                {1, 2, 100, 200, std::nullopt},
                                {3, 1, 300, 100, 1},
                                {4, 1, 400, 100, std::nullopt},
                                {5, 1, 500, 100, 0},
                            }));
  ASSERT_TRUE(table.held(0));
  EXPECT_EQ(table.held(0)->offset, 300u);
  EXPECT_EQ(table.held(5)->offset, 300u);
  EXPECT_FALSE(table.all_held());
}

TEST(PatchPlan, NothingHeldIsOneRangeOfTheWholeFile) {
  const ChunkIndex index{250, {{100, digest(1)}, {100, digest(2)}, {50, digest(3)}}};
  const ChunkTable table(index);
  EXPECT_EQ(planned(table), (std::vector<Planned>{{0, 3, 0, 250, std::nullopt}}));
}

// The table packs length and offset into one word per chunk, the basis beside it: each must come
// back whole at its bounds, and a place beyond them is not taken rather than taken wrong.
TEST(PatchPlan, HeldPlacesComeBackWholeAtTheirBounds) {
  const ChunkIndex index{2 * CHUNK_MAX_SIZE,
                         {{CHUNK_MAX_SIZE, digest(1)}, {CHUNK_MAX_SIZE, digest(2)}}};
  ChunkTable table(index);
  table.offer(digest(2), CHUNK_MAX_SIZE, {ChunkTable::MAX_BASES, 0});            // no such basis
  table.offer(digest(2), CHUNK_MAX_SIZE, {0, ChunkTable::MAX_HELD_OFFSET + 1});  // too far
  EXPECT_FALSE(table.held(1));
  table.offer(digest(1), CHUNK_MAX_SIZE, {ChunkTable::MAX_BASES - 1, ChunkTable::MAX_HELD_OFFSET});
  EXPECT_FALSE(table.all_held());
  table.offer(digest(2), CHUNK_MAX_SIZE, {0, 0});
  EXPECT_TRUE(table.all_held());
  ASSERT_TRUE(table.held(0));
  EXPECT_EQ(table.held(0)->basis, ChunkTable::MAX_BASES - 1);
  EXPECT_EQ(table.held(0)->offset, ChunkTable::MAX_HELD_OFFSET);
  EXPECT_EQ(table.length(0), CHUNK_MAX_SIZE);
  EXPECT_EQ(table.digest(1), digest(2));
}

// A basis found wrong gives up every chunk it held, repeats included, and only those: they are
// fetched, or held by another basis offered later.
TEST(PatchPlan, AForgottenBasisHoldsNothingAndItsChunksCanBeHeldAgain) {
  const ChunkIndex index{400,
                         {{100, digest(1)}, {100, digest(2)}, {100, digest(1)}, {100, digest(3)}}};
  ChunkTable table(index);
  table.offer(digest(1), 100, {4, 1000});
  table.offer(digest(3), 100, {4, 2000});
  table.offer(digest(2), 100, {7, 0});
  ASSERT_TRUE(table.all_held());
  table.forget(4);
  EXPECT_FALSE(table.all_held());
  EXPECT_FALSE(table.held(0));
  EXPECT_FALSE(table.held(2));
  EXPECT_FALSE(table.held(3));
  ASSERT_TRUE(table.held(1));
  EXPECT_EQ(table.held(1)->basis, 7u);
  EXPECT_EQ(planned(table), (std::vector<Planned>{{0, 1, 0, 100, std::nullopt},
                                                  {1, 1, 100, 100, 7},
                                                  {2, 2, 200, 200, std::nullopt}}));
  table.offer(digest(1), 100, {9, 50});
  table.offer(digest(3), 100, {9, 150});
  EXPECT_TRUE(table.all_held());
  EXPECT_EQ(table.held(2)->offset, 50u);
}

}  // namespace
}  // namespace ombrel
