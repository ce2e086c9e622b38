// What a release folder holds that no given manifest needs: listed, and removed only as listed.
#include "studio/release_prune.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chunks/chunk_index.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

FileEntry entry(std::string path, std::optional<std::string> index = std::nullopt) {
  FileEntry e;
  e.path = std::move(path);
  if (index) e.chunks = ChunkIndexRef{*index, 100};
  return e;
}

Manifest release(std::vector<FileEntry> files, std::optional<std::string> launcher = {}) {
  Manifest m;
  m.version = "1";
  PlatformBuild build;
  build.files = std::move(files);
  if (launcher) build.launcher = LauncherBuild{"0.2.0", *launcher, std::string(64, 'a')};
  m.platforms["macos"] = std::move(build);
  return m;
}

class Prune : public testing::Test {
 protected:
  void put(const std::string& relative, std::string content = "x") {
    fs::create_directories(fs::path(root / relative).parent_path());
    std::ofstream(root / relative) << content;
  }
  test::TempDir root;
};

const std::string OLD_INDEX(64, '1');
const std::string NEW_INDEX(64, '2');

TEST_F(Prune, ListsWhatNoManifestNeedsAndRemovesOnlyThat) {
  const Manifest old_release = release({entry("data/world.pak", OLD_INDEX), entry("bin/game")});
  const Manifest new_release =
      release({entry("data/world.pak", NEW_INDEX), entry("bin/game"), entry("maps//new.map")},
              "launcher/OmbrelLauncher-0.2.0?v=2");
  for (const char* path : {"macos/data/world.pak", "macos/bin/game", "macos/maps/new.map",
                           "macos/maps/gone.map", "macos/old/deep/file", "manifest.json",
                           "launcher/OmbrelLauncher-0.2.0", "notes/keep.txt"}) {
    put(path);
  }
  put(chunk_index_path(OLD_INDEX), "12345");
  put(chunk_index_path(NEW_INDEX));
  fs::create_directory_symlink("/", root / "macos/link-to-root");

  Result<PruneSurvey> both = survey_release_folder(root.path(), {old_release, new_release});
  ASSERT_TRUE(both.ok()) << both.error();
  std::vector<std::string> listed;
  for (const UnneededFile& f : both->unneeded) listed.push_back(f.path);
  EXPECT_EQ(listed, (std::vector<std::string>{"macos/link-to-root", "macos/maps/gone.map",
                                              "macos/old/deep/file"}));
  EXPECT_TRUE(both->missing.empty());

  Result<PruneSurvey> newest = survey_release_folder(root.path(), {new_release});
  ASSERT_TRUE(newest.ok()) << newest.error();
  ASSERT_EQ(newest->unneeded.size(), 4u);
  EXPECT_EQ(newest->unneeded[0].path, chunk_index_path(OLD_INDEX));
  EXPECT_EQ(newest->unneeded[0].size, 5u);

  ASSERT_TRUE(remove_unneeded(root.path(), newest->unneeded).ok());
  EXPECT_FALSE(fs::exists(root / chunk_index_path(OLD_INDEX)));
  EXPECT_FALSE(fs::exists(root / "macos/old"));  // emptied, so gone
  EXPECT_TRUE(fs::exists(root / "macos"));
  EXPECT_TRUE(fs::exists(root / "chunks"));
  EXPECT_TRUE(fs::exists("/bin"));  // the link went, not what it pointed at
  for (const char* kept : {"macos/data/world.pak", "macos/maps/new.map", "manifest.json",
                           "notes/keep.txt", "launcher/OmbrelLauncher-0.2.0"}) {
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  }
  Result<PruneSurvey> again = survey_release_folder(root.path(), {new_release});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->unneeded.empty());
}

// publish puts each launcher build beside the manifest: those no given build offers go, the
// rest of the folder's top is not looked at.
TEST_F(Prune, ListsTheLauncherBuildsNoManifestOffers) {
  const Manifest older = release({}, "OmbrelLauncher-0.1.8");
  const Manifest live = release({}, "./OmbrelLauncher-0.1.9?h=1");
  const Manifest elsewhere = release({}, "https://cdn.example/OmbrelLauncher-0.2.0");
  put("OmbrelLauncher-0.1.7", "1234567");
  put("OmbrelLauncher-0.1.8");
  put("OmbrelLauncher-0.1.9");
  put("OmbrelLauncher-0.2.0");
  put("OmbrelLauncher-notes/readme.txt");  // a folder: not a build publish wrote
  put("OmbrelLauncher.txt");
  put("manifest.json");
  fs::create_symlink("/bin/sh", root / "OmbrelLauncher-link");

  Result<PruneSurvey> survey = survey_release_folder(root.path(), {older, live, elsewhere});
  ASSERT_TRUE(survey.ok()) << survey.error();
  std::vector<std::string> listed;
  for (const UnneededFile& f : survey->unneeded) listed.push_back(f.path);
  EXPECT_EQ(listed, (std::vector<std::string>{"OmbrelLauncher-0.1.7", "OmbrelLauncher-0.2.0",
                                              "OmbrelLauncher-link"}));
  EXPECT_EQ(survey->unneeded[0].size, 7u);
  EXPECT_TRUE(survey->missing.empty());

  ASSERT_TRUE(remove_unneeded(root.path(), survey->unneeded).ok());
  for (const char* gone : {"OmbrelLauncher-0.1.7", "OmbrelLauncher-0.2.0"}) {
    EXPECT_FALSE(fs::exists(root / gone)) << gone;
  }
  EXPECT_FALSE(fs::is_symlink(root / "OmbrelLauncher-link"));
  EXPECT_TRUE(fs::exists("/bin/sh"));
  for (const char* kept :
       {"OmbrelLauncher-0.1.8", "OmbrelLauncher-0.1.9", "OmbrelLauncher-notes/readme.txt",
        "OmbrelLauncher.txt", "manifest.json"}) {
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  }

  // The live build gone from the folder: the wrong folder, or the wrong manifests.
  fs::remove(root / "OmbrelLauncher-0.1.9");
  Result<PruneSurvey> lacking = survey_release_folder(root.path(), {live});
  ASSERT_TRUE(lacking.ok()) << lacking.error();
  EXPECT_EQ(lacking->missing, std::vector<std::string>{"OmbrelLauncher-0.1.9"});
}

// Files served by content: the store holds them by digest, and only the digests some manifest
// lists are kept; signatures/ is not looked at.
TEST_F(Prune, KnowsTheStoreOfReleasesServedByContent) {
  const std::string kept(64, 'b');
  const std::string gone(64, 'c');
  Manifest stored = release({entry("data/world.pak")});
  stored.platforms["macos"].files[0].sha256 = std::string(64, 'B');  // read back in lower case
  stored.platforms["macos"].store = "files/";
  put("files/" + kept);
  put("files/" + gone);
  put("signatures/" + std::string(64, 'd') + ".sig");
  put("macos/data/world.pak");  // not this build's folder: left alone

  Result<PruneSurvey> survey = survey_release_folder(root.path(), {stored});
  ASSERT_TRUE(survey.ok()) << survey.error();
  ASSERT_EQ(survey->unneeded.size(), 1u);
  EXPECT_EQ(survey->unneeded[0].path, "files/" + gone);
  EXPECT_TRUE(survey->missing.empty());

  fs::remove(root / ("files/" + kept));
  Result<PruneSurvey> lacking = survey_release_folder(root.path(), {stored});
  ASSERT_TRUE(lacking.ok()) << lacking.error();
  EXPECT_EQ(lacking->missing, std::vector<std::string>{"files/" + kept});
}

TEST_F(Prune, TellsWhatANeededFileLacksAndRefusesAPlatformOutsideTheFolder) {
  put("macos/bin/game");
  Result<PruneSurvey> survey =
      survey_release_folder(root.path(), {release({entry("bin/game"), entry("data/world.pak")})});
  ASSERT_TRUE(survey.ok()) << survey.error();
  EXPECT_EQ(survey->missing, std::vector<std::string>{"macos/data/world.pak"});

  Manifest outside = release({entry("bin/game")});
  outside.platforms[".."] = outside.platforms["macos"];
  const Result<PruneSurvey> refused = survey_release_folder(root.path(), {outside});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("\"..\""), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace ombrel
