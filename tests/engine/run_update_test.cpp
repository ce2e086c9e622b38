// Whole update runs against a local server: what ends up on disk, in verified.json, install.json
// and the launcher state.
#include <sys/stat.h>

#include <functional>

#include "common/file.h"
#include "engine_fixture.h"

namespace ombrel::test {
namespace {

// Tests pick entries by position: [1] is the map, whose path needs percent-encoding, and [2] is
// the seven-byte readme.
const std::vector<ReleaseFile> RELEASE = {
    {"bin/game", "#!/bin/sh\necho game\n", true},
    {"Old Town é/world map.dat", std::string(70'000, 'm'), false},
    {"readme.txt", "read me", false},
};

// 20 + 70,000 + 7 = 70,027 bytes, the amount a full install must report.
std::uint64_t release_size() {
  std::uint64_t total = 0;
  for (const auto& f : RELEASE) total += f.content.size();
  return total;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type and keeps the permission bits. For a missing file the zeroed
  // struct gives 0.
  return info.st_mode & 07777;
}

class RunUpdateTest : public EngineTest {
 protected:
  // Installs RELEASE with upper-case digests in the manifest, so a cache record holding the
  // manifest's text (downloaded) can be told apart from one holding a computed digest (hashed).
  void install_release() {
    Manifest manifest = make_manifest("1.2.0", RELEASE);
    for (FileEntry& f : manifest.platforms["macos"].files) {
      f.sha256 = upper(f.sha256);
    }
    publish(manifest, RELEASE);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(run().phase, Phase::Ready);
  }
};

TEST_F(RunUpdateTest, FreshInstallDownloadsEverythingAndRecordsIt) {
  publish(make_manifest("1.2.0", RELEASE), RELEASE);
  const LauncherState s = run();

  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.message, "Ombrel Online 1.2.0 is ready.");
  EXPECT_EQ(s.game_executable, game_folder + "/bin/game");
  EXPECT_EQ(s.game_version, "1.2.0");
  EXPECT_EQ(s.patch_notes, std::vector<std::string>{"Patch notes for 1.2.0"});
  EXPECT_EQ(s.total_bytes, release_size());
  EXPECT_EQ(s.downloaded_bytes, release_size());
  EXPECT_EQ(s.notice, "");

  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& f : RELEASE) expected.emplace_back(f.path, describe_content(f.content));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(game_folder), expected);  // no temporary file left either
  EXPECT_EQ(mode_of(game_path("bin/game")), 0755u);
  EXPECT_EQ(mode_of(game_path("readme.txt")) & 0111, 0u);

  // Space and é percent-encoded byte by byte, "/" kept, digest start as the query.
  const std::string map_digest = sha256_hex(RELEASE[1].content);
  const auto targets = server.targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(),
                      "/macos/Old%20Town%20%C3%A9/world%20map.dat?h=" + map_digest.substr(0, 16)),
            targets.end());
  EXPECT_EQ(server.most_requests_of_one_path(), 1);

  const VerifiedCache recorded = cache();
  ASSERT_EQ(recorded.size(), RELEASE.size());
  for (const auto& f : RELEASE) {
    EXPECT_EQ(recorded.at(f.path),
              (CacheRecord{f.content.size(), modified_seconds(game_path(f.path)),
                           sha256_hex(f.content)}));
  }
  // The default folder did not exist before the run, so nothing was recorded for it.
  EXPECT_FALSE(exists(data_dir + "/install.json"));
}

TEST_F(RunUpdateTest, SecondRunDownloadsNothingAndStillRewritesTheCache) {
  install_release();
  const int requests_before = server.total_requests();
  // Same records, spelled differently and with a record of a file that left the release.
  VerifiedCache before = cache();
  before["old/removed.pak"] = CacheRecord{1, 2, "ab"};
  std::string spaced = verification_cache_text(before, game_folder);
  spaced.replace(0, std::string(R"({"files":)").size(), R"({ "files" : )");
  write_file(data_dir + "/verified.json", spaced);

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.total_bytes, 0u);
  EXPECT_EQ(s.downloaded_bytes, 0u);
  EXPECT_EQ(server.total_requests(), requests_before + 1);  // the manifest only
  EXPECT_EQ(cache(), before);                               // records never removed
  EXPECT_EQ(read_file(data_dir + "/verified.json").value_or("").rfind(R"({"files":{)", 0), 0u);
}

TEST_F(RunUpdateTest, TouchedFileIsHashedOnceNotDownloaded) {
  install_release();
  // The bytes stay right and only the time changes, which is enough to make the record stop
  // matching the file.
  set_modified(game_path("readme.txt"), 1'000'000);
  EXPECT_EQ(run().phase, Phase::Ready);
  // The one request is the install's own; the second run added none.
  EXPECT_EQ(server.requests("/macos/readme.txt"), 1);
  // A computed digest (lower case) with the new time: the file was hashed and found right.
  EXPECT_EQ(cache().at("readme.txt"), (CacheRecord{7, 1'000'000, sha256_hex("read me")}));
}

TEST_F(RunUpdateTest, SameSizeCorruptionIsHashedAndDownloadedAgain) {
  install_release();
  const std::string map = "Old Town é/world map.dat";
  // Same length as the real map, so the size cannot give the damage away. The changed time below
  // is what makes the run hash the file.
  write_file(game_path(map), std::string(70'000, 'x'));
  set_modified(game_path(map), 2'000'000);

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(described_file(game_path(map)), describe_content(RELEASE[1].content));
  // One request from the install and one from the repair.
  EXPECT_EQ(server.requests("/macos/" + map), 2);
  // Only the damaged file counts towards the total: 70,000 bytes, not the release's 70,027.
  EXPECT_EQ(s.total_bytes, 70'000u);
  // After a download the record holds the manifest's digest text as written.
  EXPECT_EQ(cache().at(map), (CacheRecord{70'000, modified_seconds(game_path(map)),
                                          upper(sha256_hex(RELEASE[1].content))}));
}

TEST_F(RunUpdateTest, MatchingRecordIsTrustedWithoutHashing) {
  install_release();
  // Content changed behind the cache's back, size and time kept: the record (upper case in the
  // manifest, lower case here) vouches for the file, so it is neither hashed nor fetched.
  VerifiedCache records = cache();
  records["readme.txt"].sha256 = sha256_hex("read me");
  write_file(data_dir + "/verified.json", verification_cache_text(records, game_folder));
  write_file(game_path("readme.txt"), "READ ME");
  set_modified(game_path("readme.txt"), static_cast<std::int64_t>(records["readme.txt"].modified));

  EXPECT_EQ(run().phase, Phase::Ready);
  EXPECT_EQ(server.requests("/macos/readme.txt"), 1);
  EXPECT_EQ(read_file(game_path("readme.txt")), "READ ME");
}

TEST_F(RunUpdateTest, RecordDoesNotVouchForADigestItDoesNotHold) {
  install_release();
  // The next release changes readme.txt's bytes but not its size. The file and its record
  // (size and time) are untouched, so only the digest tells the file is out of date.
  std::vector<ReleaseFile> next = RELEASE;
  // Seven bytes, like "read me", so the size check passes and the old record still fits the file
  // on disk.
  next[2].content = "READ ME";
  publish(make_manifest("1.3.0", next), next);

  EXPECT_EQ(run().phase, Phase::Ready);
  // The install made the first request and the new digest caused the second.
  EXPECT_EQ(server.requests("/macos/readme.txt"), 2);
  EXPECT_EQ(described_file(game_path("readme.txt")), "READ ME");
}

TEST_F(RunUpdateTest, EmptyBuildIsReadyWithoutDownloading) {
  publish(make_manifest("2.0", {}, "Game.app/Contents/MacOS/Game"), {});
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.message, "Ombrel Online 2.0 is ready.");
  // The path is reported from the manifest even though no such file was installed.
  EXPECT_EQ(s.game_executable, game_folder + "/Game.app/Contents/MacOS/Game");
  EXPECT_EQ(s.total_bytes, 0u);
  EXPECT_EQ(s.downloaded_bytes, 0u);
  EXPECT_EQ(server.total_requests(), 1);
  // The game folder and the cache file are made even when there is nothing to put in them.
  EXPECT_TRUE(is_directory(game_folder));
  EXPECT_EQ(read_file(data_dir + "/verified.json"),
            R"({"files":{},"game_dir":")" + game_folder + R"("})");
}

TEST_F(RunUpdateTest, NoBuildForThisPlatformPublishesNothing) {
  Manifest manifest = make_manifest("3.0", RELEASE);
  // The build moves to another platform, so the manifest still lists one and only the entry for
  // macos is absent.
  manifest.platforms["windows"] = manifest.platforms["macos"];
  manifest.platforms.erase("macos");
  serve_manifest(manifest);
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, "No game build for macos yet.");
  // The version and notes stay empty although the manifest was read: the run fails before it
  // publishes them.
  EXPECT_EQ(s.game_version, "");
  EXPECT_TRUE(s.patch_notes.empty());
  EXPECT_EQ(server.total_requests(), 1);
  // The failure comes before anything is written, so not even the data folder appears.
  EXPECT_FALSE(exists(data_dir));
}

TEST_F(RunUpdateTest, PoisonedStateSkipsWritesButTheRunGoesOn) {
  publish(make_manifest("1.2.0", RELEASE), RELEASE);
  UpdateRequest r = request();
  try {
    // An exception thrown inside a write marks the state as poisoned, which the assertion below
    // confirms before the run starts.
    r.state->write([](LauncherState&) { throw std::runtime_error("a writer died"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(r.state->poisoned());
  // The run's updates to the state are dropped, so it still equals the initial one. The files and
  // the cache checked next show that the work itself was done.
  EXPECT_EQ(run_once(r), initial_state());
  EXPECT_EQ(read_file(game_path("readme.txt")), "read me");
  EXPECT_EQ(cache().size(), RELEASE.size());
}

// One row of the table: how the disk looks before the run, which folder the player chose if any,
// and where the game and install.json must end up.
struct FolderCase {
  const char* name;
  std::function<void(const TempDir&, const std::string& data)> before;
  std::optional<std::string> chosen;  // relative to the temp folder
  bool file_missing_on_server;
  std::string expected_folder;  // relative to the temp folder
  // The expected content of install.json afterwards; nullopt: no such file.
  std::function<std::optional<std::string>(const TempDir&)> install_json;
};

// A failing row is named in the report rather than dumped as bytes.
void PrintTo(const FolderCase& row, std::ostream* out) {
  *out << row.name;
}

// Returns a function because the temp folder's path is not known when the table is built, only
// once the fixture exists. The folder is captured by value, as the function outlives this call.
std::function<std::optional<std::string>(const TempDir&)> recording(std::string folder) {
  return [folder](const TempDir& t) { return install_config_text(t / folder); };
}

// For rows where install.json must hold a fixed text, or with nullopt must not exist.
std::function<std::optional<std::string>(const TempDir&)> raw(std::optional<std::string> text) {
  return [text](const TempDir&) { return text; };
}

class GameFolderTest : public RunUpdateTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(GameFolderTest, SettlesTheFolderAndInstallJson) {
  const FolderCase& c = GetParam();
  publish(make_manifest("1.0", {RELEASE[2]}, "readme.txt"), {RELEASE[2]});
  // The manifest is still served, so the run gets as far as settling the folder and fails only at
  // the download.
  if (c.file_missing_on_server) server.fail("/macos/readme.txt", 404);
  // Runs before the update and may create the data folder itself.
  c.before(temp, data_dir);
  std::optional<std::string> chosen;
  if (c.chosen.has_value()) chosen = temp / *c.chosen;

  const LauncherState s = run(chosen);
  const std::string folder = temp / c.expected_folder;
  if (c.file_missing_on_server) {
    EXPECT_EQ(s.phase, Phase::Failed);
  } else {
    EXPECT_EQ(s.phase, Phase::Ready) << s.message;
    EXPECT_EQ(s.game_executable, folder + "/readme.txt");
    EXPECT_EQ(read_file(folder + "/readme.txt"), "read me");
  }
  // Checked for failed runs too: a chosen folder is recorded even if the download then fails.
  EXPECT_EQ(read_file(data_dir + "/install.json"), c.install_json(temp));
}

// Shared by the rows that start with a recorded folder. It writes the record only, so a row that
// needs the folder to exist creates it as well.
const auto record_folder = [](const std::string& data, const std::string& folder) {
  ASSERT_TRUE(save_install_config(data, folder).ok());
};

// The function at the end names each test after its row, so row names must be unique and use only
// letters, digits and underscores. The quotes in one chosen folder check that the path is escaped
// properly in install.json.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameFolderTest,
    ::testing::Values(FolderCase{"nothing_recorded_no_game_folder",
                                 [](const TempDir&, const std::string&) {}, std::nullopt, false,
                                 "data/game", raw(std::nullopt)},
                      FolderCase{"nothing_recorded_game_folder_exists",
                                 [](const TempDir&, const std::string& data) {
                                   // An existing default folder gets recorded, whereas the row
                                   // above, without one, leaves no install.json.
                                   ASSERT_TRUE(create_folders(data + "/game").ok());
                                 },
                                 std::nullopt, false, "data/game", recording("data/game")},
                      FolderCase{"invalid_install_json_game_folder_exists",
                                 [](const TempDir&, const std::string& data) {
                                   // Unparsable text counts as no record, and as the default
                                   // folder exists, the run replaces it with a valid one.
                                   write_file(data + "/install.json", "{not json");
                                   ASSERT_TRUE(create_folders(data + "/game").ok());
                                 },
                                 std::nullopt, false, "data/game", recording("data/game")},
                      FolderCase{"invalid_install_json_without_game_folder",
                                 [](const TempDir&, const std::string& data) {
                                   // The same broken text without a game folder: the default is
                                   // used and the file is left as it was.
                                   write_file(data + "/install.json", "{not json");
                                 },
                                 std::nullopt, false, "data/game", raw("{not json")},
                      FolderCase{"recorded_folder_exists",
                                 [](const TempDir& dir, const std::string& data) {
                                   // The recorded folder is present, so it is used in place of the
                                   // default and the record stays the same.
                                   ASSERT_TRUE(create_folders(dir / "Games/Ombrel").ok());
                                   record_folder(data, dir / "Games/Ombrel");
                                 },
                                 std::nullopt, false, "Games/Ombrel", recording("Games/Ombrel")},
                      FolderCase{"recorded_folder_unplugged_kept_for_later",
                                 [](const TempDir& dir, const std::string& data) {
                                   // The folder is recorded but never created, as with a drive
                                   // that is not mounted. The game goes to the default folder for
                                   // this run while the record keeps the old path.
                                   record_folder(data, dir / "Volumes/USB/Ombrel");
                                 },
                                 std::nullopt, false, "data/game", recording("Volumes/USB/Ombrel")},
                      FolderCase{"chosen_folder_created_and_recorded",
                                 [](const TempDir&, const std::string&) {},
                                 "My \"Games\"/Ombrel Online", false, "My \"Games\"/Ombrel Online",
                                 recording("My \"Games\"/Ombrel Online")},
                      FolderCase{"chosen_folder_recorded_even_when_the_run_fails",
                                 [](const TempDir&, const std::string&) {}, "Chosen", true,
                                 "Chosen", recording("Chosen")}),
    [](const ::testing::TestParamInfo<FolderCase>& row) { return std::string(row.param.name); });

}  // namespace

}  // namespace ombrel::test
