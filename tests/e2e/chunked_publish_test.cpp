// A chunked release as a studio makes and uploads it: ombrel-cli publish writes the indexes
// beside the manifest (or none with --no-chunks), a static server serves the folder as it is,
// the launcher's engine installs from it, and audit passes it until an index is damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_process.h"
#include "local_release.h"
#include "support/random_bytes.h"

namespace ombrel::e2e {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder holding a small release tree, and runs ombrel-cli as a
// separate process on it.
class ChunkedPublish : public ::testing::Test {
 protected:
  // An empty `base` or `data` adds no variable to the options, which is how the publish runs are
  // made: they work on local paths only.
  ProcessResult cli(std::vector<std::string> args, const std::string& base = {},
                    const std::string& data = {}) {
    RunOptions options;
    options.args = std::move(args);
    if (!base.empty()) options.env["OMBREL_LAUNCHER_BASE"] = base;
    if (!data.empty()) options.env["OMBREL_LAUNCHER_DATA"] = data;
    return run_program(OMBREL_CLI_BIN, options);
  }

  void SetUp() override {
    write_file(release + "/macos/bin/game", "#!/bin/sh\necho game\n");
    fs::permissions(release + "/macos/bin/game", fs::perms::owner_all);
    // 2 << 20 is 2,097,152 bytes, above the 1 MiB from which a file gets a chunk index; the
    // 100,000 bytes of small.pak stay below it.
    write_file(release + "/macos/data/world.pak", test::pseudo_random_bytes(1, 2 << 20));
    write_file(release + "/macos/data/small.pak", test::pseudo_random_bytes(2, 100'000));
  }

  // Gives bare file names, in no particular order. A missing folder counts as empty, since
  // directory_iterator would throw on it.
  [[nodiscard]] std::vector<std::string> indexes_in(const std::string& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  // Must stay above `release`, whose initialiser uses it: members are initialised in the order
  // they are declared.
  test::TempDir dir;
  std::string release = dir / "release";
};

TEST_F(ChunkedPublish, IndexesServedBesideTheManifestInstallAndAudit) {
  const ProcessResult published =
      cli({"publish", release + "/macos", "--version", "4.0", "--launch", "bin/game", "--out",
           release + "/manifest.json"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_NE(published.out.find("1 chunk index in " + release + "/chunks/"), std::string::npos)
      << published.out;
  const std::vector<std::string> names = indexes_in(release + "/chunks");
  ASSERT_EQ(names.size(), 1u);  // data/world.pak only: the others are under 1 MiB
  const std::string manifest = read_file(release + "/manifest.json");
  EXPECT_NE(manifest.find("\"chunks\": {\"sha256\": \"" + names[0] + "\""), std::string::npos)
      << manifest;

  FolderServer server(release);
  const ProcessResult installed = cli({"update"}, server.base_url(), dir / "data");
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(read_file(dir / "data/game/data/world.pak"),
            read_file(release + "/macos/data/world.pak"));

  const ProcessResult audited = cli({"audit"}, server.base_url());
  EXPECT_EQ(audited.exit_code, 0) << audited.out << audited.err;

  // An index damaged on the server: the release is no longer as published.
  const std::string index_path = release + "/chunks/" + names[0];
  std::string index = read_file(index_path);
  index[40] ^= 1;
  write_file(index_path, index);
  const ProcessResult damaged = cli({"audit"}, server.base_url());
  EXPECT_EQ(damaged.exit_code, 1) << damaged.out << damaged.err;
  EXPECT_NE(
      damaged.out.find("bad chunk index: data/world.pak (the chunk index is not the one the "
                       "manifest names: " +
                       std::to_string(index.size()) + " bytes, SHA-256 is not the manifest's)\n"),
      std::string::npos)
      << damaged.out;
}

// A patch through a plain static server: ombrel-cli update says what it fetched and reused.
TEST_F(ChunkedPublish, APatchIsToldFileByFile) {
  // Each call writes the same manifest path, so publishing 4.1 replaces 4.0 in the folder that the
  // running server already serves.
  const auto publish = [&](const std::string& version) {
    return cli({"publish", release + "/macos", "--version", version, "--launch", "bin/game",
                "--out", release + "/manifest.json"});
  };
  ASSERT_EQ(publish("4.0").exit_code, 0);
  FolderServer server(release);
  ASSERT_EQ(cli({"update"}, server.base_url(), dir / "data").exit_code, 0);

  std::string pak = read_file(release + "/macos/data/world.pak");
  // Inverts bytes 1,000,000 to 1,000,063, inside the 2,097,152 of the file. Inverting changes
  // every one of them whatever its value, and the file's size stays the same, so nearly all of the
  // installed copy can be reused.
  for (std::size_t i = 0; i < 64; ++i) pak[1'000'000 + i] = static_cast<char>(~pak[1'000'000 + i]);
  write_file(release + "/macos/data/world.pak", pak);
  ASSERT_EQ(publish("4.1").exit_code, 0);
  const ProcessResult patched = cli({"update"}, server.base_url(), dir / "data");
  EXPECT_EQ(patched.exit_code, 0) << patched.err;
  EXPECT_EQ(read_file(dir / "data/game/data/world.pak"), pak);
  // The report is looked for on standard error. The slice runs from the file's name to the end of
  // that line, so the fetched and reused amounts must both stand in the line about this file.
  const std::size_t line = patched.err.find("data/world.pak: ");
  ASSERT_NE(line, std::string::npos) << patched.err;
  const std::string told = patched.err.substr(line, patched.err.find('\n', line) - line);
  EXPECT_NE(told.find(" MB fetched in "), std::string::npos) << told;
  EXPECT_NE(told.find(" MB reused"), std::string::npos) << told;
}

// A patch line quotes the server's answer, and with it the address: never its password.
TEST_F(ChunkedPublish, APatchLineShowsNoPassword) {
  const auto publish = [&](const std::string& version) {
    return cli({"publish", release + "/macos", "--version", version, "--launch", "bin/game",
                "--out", release + "/manifest.json"});
  };
  ASSERT_EQ(publish("4.0").exit_code, 0);
  FolderServer server(release);
  const std::string base = server.base_url();
  const std::string with_password = "http://player:s3cret@" + base.substr(7);
  ASSERT_EQ(cli({"update"}, with_password, dir / "data").exit_code, 0);
  std::string pak = read_file(release + "/macos/data/world.pak");
  pak[1'000'000] = static_cast<char>(~pak[1'000'000]);
  write_file(release + "/macos/data/world.pak", pak);
  ASSERT_EQ(publish("4.1").exit_code, 0);
  fs::remove_all(release + "/chunks");  // the patch falls back, naming the index's address

  const ProcessResult updated = cli({"update"}, with_password, dir / "data");
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_NE(updated.err.find("the chunk index could not be fetched: HTTP status 404"),
            std::string::npos)
      << updated.err;
  EXPECT_NE(updated.err.find("http://***@" + base.substr(7)), std::string::npos) << updated.err;
  EXPECT_EQ(updated.err.find("s3cret"), std::string::npos) << updated.err;
  EXPECT_EQ(updated.out.find("s3cret"), std::string::npos) << updated.out;
}

// A .part left by a run that found the disk full, beside the installed file or alone: on a disk
// with room for the new file (but not for it and the .part), the next run ends Ready. The game
// folder is a small tmpfs in a mount namespace of the run's own, filled before the run starts.
TEST_F(ChunkedPublish, AStalePartNeverNeedsMoreRoomThanTheDownload) {
  const std::size_t MiB = 1 << 20;
  const std::string old_pak = test::pseudo_random_bytes(5, 3 * MiB);
  std::string new_pak = old_pak;
  for (std::size_t i = 0; i < 64; ++i) new_pak[MiB + i] = static_cast<char>(~new_pak[MiB + i]);
  struct Row {
    const char* name;
    bool installed;    // the old pak is in place
    std::size_t part;  // bytes of the stale .part
    std::size_t disk;  // the game folder's size
  };
  const std::vector<Row> rows = {
      {"beside the installed file", true, 5 * MiB / 2, 13 * MiB / 2},
      {"alone", false, 5 * MiB / 2, 4 * MiB},
  };
  write_file(release + "/macos/data/world.pak", new_pak);
  ASSERT_EQ(cli({"publish", release + "/macos", "--version", "4.1", "--launch", "bin/game", "--out",
                 release + "/manifest.json"})
                .exit_code,
            0);
  write_file(dir / "expected.pak", new_pak);
  FolderServer server(release);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string staged = dir / "staged";
    const std::string game = dir / "data/game";
    fs::remove_all(staged);
    fs::remove_all(dir / "data");
    fs::create_directories(game);
    if (row.installed) write_file(staged + "/data/world.pak", old_pak);
    write_file(staged + "/data/world.part", test::pseudo_random_bytes(6, row.part));
    RunOptions options;
    options.args = {"--mount",
                    "sh",
                    "-c",
                    "mount -t tmpfs -o size=" + std::to_string(row.disk) +
                        R"( tmpfs "$0" || exit 77; cp -r "$1"/. "$0" || exit 78; "$2" update;)"
                        R"( code=$?; cmp -s "$0/data/world.pak" "$3" || exit 79; exit $code)",
                    game,
                    staged,
                    OMBREL_CLI_BIN,
                    dir / "expected.pak"};
    options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
    options.env["OMBREL_LAUNCHER_DATA"] = dir / "data";
    const ProcessResult run = run_program("/usr/bin/unshare", options);
    if (run.exit_code == 77 || run.err.find("unshare failed") != std::string::npos) {
      GTEST_SKIP() << "no private tmpfs here: " << run.err;
    }
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Ready: "), std::string::npos) << run.out;
  }
}

// The manifest goes to a folder of its own, so an index written beside it would show up as
// plain/chunks. The manifest and the printed summary must not mention chunks either.
TEST_F(ChunkedPublish, NoChunksPublishesWithoutIndexes) {
  const std::string out = dir / "plain/manifest.json";
  fs::create_directories(dir / "plain");
  const ProcessResult published = cli({"publish", release + "/macos", "--version", "4.0",
                                       "--launch", "bin/game", "--out", out, "--no-chunks"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_FALSE(fs::exists(dir / "plain/chunks"));
  EXPECT_EQ(read_file(out).find("chunks"), std::string::npos);
  EXPECT_EQ(published.out.find("chunk index"), std::string::npos) << published.out;
}

}  // namespace
}  // namespace ombrel::e2e
