// A rollback: the older game with a new release time, the live launcher kept, and only while the
// older release's files are still where launchers will look for them.
#include "studio/rollback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"
#include "text/utc_time.h"

namespace ombrel {
namespace {

const std::string DIGEST_A(64, 'a');
const std::string DIGEST_B(64, 'b');
const std::string INDEX(64, 'c');

Manifest release(const std::string& version, const std::string& published,
                 std::optional<std::string> store, const std::string& launcher_version) {
  Manifest m;
  m.version = version;
  m.news = {"notes of " + version};
  m.published = published;
  FileEntry world{"data/world.pak", 5, DIGEST_A, false};
  world.chunks = ChunkIndexRef{INDEX, 3};
  m.platforms["macos"] = PlatformBuild{
      "bin/game",
      {FileEntry{"bin/game", 2, DIGEST_B, true}, world},
      LauncherBuild{launcher_version, "OmbrelLauncher-" + launcher_version, DIGEST_B}};
  m.platforms["macos"].store = std::move(store);
  return m;
}

constexpr std::int64_t NOW = 1'800'000'000;  // 2027-01-15T08:00:00Z

TEST(Rollback, OlderGameNewTimeLiveLauncher) {
  const Manifest older = release("1.0", "2026-01-01T00:00:00Z", "files/", "0.1.7");
  const Manifest live = release("1.1", "2026-06-01T00:00:00Z", "files/", "0.1.9");
  const Result<Manifest> rolled = make_rollback(older, live, std::nullopt, std::string("30"), NOW);
  ASSERT_TRUE(rolled.ok()) << rolled.error();
  EXPECT_EQ(rolled->version, "1.0");
  EXPECT_EQ(rolled->news, older.news);
  EXPECT_EQ(rolled->published, format_utc_time(NOW));
  EXPECT_EQ(rolled->expires, format_utc_time(NOW + 30 * 86'400));
  const PlatformBuild& build = rolled->platforms.at("macos");
  EXPECT_EQ(build.files, older.platforms.at("macos").files);
  EXPECT_EQ(build.store, std::optional<std::string>("files/"));
  ASSERT_TRUE(build.launcher.has_value());
  EXPECT_EQ(build.launcher->version, "0.1.9");  // not back to 0.1.7
}

TEST(Rollback, Refusals) {
  struct Row {
    const char* name;
    Manifest older;
    std::optional<Manifest> live;
    std::optional<std::string> published;
    const char* error_part;
  };
  const Manifest live = release("1.1", "2026-06-01T00:00:00Z", "files/", "0.1.9");
  const Row rows[] = {
      {"served by path", release("1.0", "2026-01-01T00:00:00Z", std::nullopt, "0.1.7"), live,
       std::nullopt, "publish its folder again instead"},
      {"time not later than the live release's",
       release("1.0", "2026-01-01T00:00:00Z", "files/", "0.1.7"), live,
       std::string("2026-06-01T00:00:00Z"), "is not later than the live release's"},
      {"unreadable time", release("1.0", "2026-01-01T00:00:00Z", "files/", "0.1.7"), live,
       std::string("yesterday"), "--published takes a UTC time"},
  };
  for (const Row& row : rows) {
    const Result<Manifest> rolled =
        make_rollback(row.older, row.live, row.published, std::nullopt, NOW);
    ASSERT_FALSE(rolled.ok()) << row.name;
    EXPECT_NE(rolled.error().find(row.error_part), std::string::npos)
        << row.name << ": " << rolled.error();
  }
}

TEST(Rollback, NamesWhatTheReleaseFolderNoLongerHolds) {
  const test::TempDir dir;
  ::mkdir((dir / "files").c_str(), 0755);
  ::mkdir((dir / "chunks").c_str(), 0755);
  const PlatformBuild build =
      release("1.0", "2026-01-01T00:00:00Z", "files/", "0.1.7").platforms.at("macos");
  const std::string folder = dir.path() + "/";
  std::ofstream(folder + "files/" + DIGEST_B) << "ok";
  std::ofstream(folder + "files/" + DIGEST_A) << "cut";  // 3 bytes of 5: not that file
  std::vector<std::string> missing = missing_from_release_folder(build, folder);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], "data/world.pak (files/" + DIGEST_A + ")");
  EXPECT_EQ(missing[1], "the chunk index of data/world.pak (chunks/" + INDEX + ")");

  std::ofstream(folder + "files/" + DIGEST_A) << "whole";
  std::ofstream(folder + "chunks/" + INDEX) << "idx";
  EXPECT_TRUE(missing_from_release_folder(build, folder).empty());
}

}  // namespace
}  // namespace ombrel
