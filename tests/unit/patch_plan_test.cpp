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

std::vector<Planned> planned(const std::vector<PatchStep>& steps) {
  std::vector<Planned> out;
  for (const PatchStep& s : steps) {
    out.push_back({s.first_chunk, s.chunk_count, s.offset, s.length,
                   s.held ? std::optional(s.held->basis) : std::nullopt});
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
  LocalChunks local(index);
  local.offer(digest(4), 100, {1, 7000});
  local.offer(digest(1), 100, {0, 300});
  local.offer(digest(1), 100, {1, 0});     // a second copy changes nothing
  local.offer(digest(5), 99, {0, 0});      // same digest, other length: not the chunk
  local.offer(digest(9), 100, {0, 1000});  // not in the index
  EXPECT_EQ(planned(plan_patch(index, local)), (std::vector<Planned>{
                                                   {0, 1, 0, 100, 0},
                                                   {1, 2, 100, 200, std::nullopt},
                                                   {3, 1, 300, 100, 1},
                                                   {4, 1, 400, 100, std::nullopt},
                                                   {5, 1, 500, 100, 0},
                                               }));
  ASSERT_TRUE(local.find(index.chunks[0]));
  EXPECT_EQ(local.find(index.chunks[0])->offset, 300u);
}

TEST(PatchPlan, NothingHeldIsOneRangeOfTheWholeFile) {
  const ChunkIndex index{250, {{100, digest(1)}, {100, digest(2)}, {50, digest(3)}}};
  const LocalChunks local(index);
  EXPECT_EQ(planned(plan_patch(index, local)),
            (std::vector<Planned>{{0, 3, 0, 250, std::nullopt}}));
}

}  // namespace
}  // namespace ombrel
