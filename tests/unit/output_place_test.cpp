// Where publish may write: never inside the folder it publishes, also through links and through
// folders that do not exist yet.
#include "studio/output_place.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

TEST(OutputPlace, InsideThePublishedFolderIsRefused) {
  test::TempDir temp;
  const std::string game = temp / "game";
  fs::create_directories(game + "/data");
  fs::create_directories(temp / "out");
  fs::create_directory_symlink(game + "/data", temp / "out/into-game");
  fs::create_directories(temp / "game-2");  // a neighbour whose name begins alike
  const struct {
    const char* name;
    std::string path;
    bool inside;
  } rows[] = {
      {"beside the files", game + "/manifest.json", true},
      {"in a folder not made yet", game + "/release/chunks", true},
      {"the folder itself", game, true},
      {"back in through ..", temp / "out/../game/manifest.json", true},
      {"through a link", temp / "out/into-game/manifest.json", true},
      {"out through .. not made yet", game + "/new/../../out/manifest.json", false},
      {"beside the folder", temp / "out/manifest.json", false},
      {"a neighbour with a longer name", temp / "game-2/manifest.json", false},
  };
  for (const auto& row : rows) EXPECT_EQ(lies_inside(row.path, game), row.inside) << row.name;

  // A relative output is taken from the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(game);
  EXPECT_TRUE(lies_inside("manifest.json", "."));
  EXPECT_FALSE(lies_inside("../out/manifest.json", "."));
  fs::current_path(before);

  const Status refused = check_output_outside(game + "/manifest.json", game, "the manifest x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("the manifest x would be written inside " + game, 0), 0u)
      << refused.error();
  EXPECT_TRUE(check_output_outside(temp / "out/manifest.json", game, "the manifest x").ok());
}

}  // namespace
}  // namespace ombrel
