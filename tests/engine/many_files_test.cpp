// A release of more files than the check pass takes metadata for in one block: every file is
// judged by its own metadata, across the blocks' boundaries.
#include <fmt/format.h>

#include "engine_fixture.h"

namespace ombrel::test {
namespace {

class ManyFilesTest : public EngineTest {};

TEST_F(ManyFilesTest, ASecondRunOverSeveralBlocksDownloadsNothing) {
  std::vector<ReleaseFile> release;
  for (int i = 0; i < 300; ++i) {
    // Sizes differ from file to file, so a record or a size read for a neighbour never fits.
    release.push_back(
        {fmt::format("data/{:03}.dat", i), std::string(static_cast<std::size_t>(i), 'f'), false});
  }
  release.push_back({"bin/game", "game", true});
  publish(make_manifest("1.0", release), release);
  ASSERT_EQ(run().phase, Phase::Ready);

  server.reset_counts();
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(server.total_requests(), 1);  // the manifest
  EXPECT_EQ(s.total_bytes, 0u);

  // One file changed on disk in the second block is found, and only it.
  write_file(game_path("data/270.dat"), std::string(271, 'x'));
  server.reset_counts();
  EXPECT_EQ(run().phase, Phase::Ready);
  EXPECT_EQ(server.total_requests(), 2);
  EXPECT_EQ(server.requests("/macos/data/270.dat"), 1);
}

}  // namespace
}  // namespace ombrel::test
