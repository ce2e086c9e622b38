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

// A file that cannot be opened reads as empty text, without an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Makes the parent folders and replaces earlier content. The temporary stream closes at the end of
// its statement, so the bytes are written out before a program started next reads them.
void write_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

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
  // The index's file name is also the digest the manifest records for it, so the name found in the
  // folder can be searched for in the manifest text.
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
  // Flipping one bit keeps the length, so the audit must notice the damage by digest, and the size
  // in its message is still that of the index as published.
  index[40] ^= 1;
  write_file(index_path, index);
  const ProcessResult damaged = cli({"audit"}, server.base_url());
  EXPECT_EQ(damaged.exit_code, 1) << damaged.out << damaged.err;
  EXPECT_NE(damaged.out.find("bad chunk index: data/world.pak (" + std::to_string(index.size()) +
                             " bytes, SHA-256 is not the manifest's)\n"),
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
