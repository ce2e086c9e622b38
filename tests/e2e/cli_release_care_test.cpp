// A release manager's smaller tools, run as they are typed: a repair with update --full that
// verify --full points to, a line per file, keygen --public-from, publish refusing to write into
// the folder it publishes, and prune.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_process.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class CliCare : public ::testing::Test {
 protected:
  ProcessResult cli(std::vector<std::string> args, const std::string& base = {},
                    const std::string& working_dir = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.env["OMBREL_LAUNCHER_BASE"] = base.empty() ? "http://127.0.0.1:9/" : base;
    options.env["OMBREL_LAUNCHER_DATA"] = data;
    options.working_dir = working_dir;
    return run_program(OMBREL_CLI_BIN, options);
  }
  test::TempDir dir;
  std::string data = dir / "data";
};

const std::vector<ReleaseFile> FILES = {
    {"bin/ombrel-game", "#!/bin/sh\necho game\n", true},
    {"maps/a.map", std::string(3000, 'a'), false},
    {"maps/b.map", std::string(3000, 'b'), false},
    {"readme.txt", "read me", false},
};

TEST_F(CliCare, FullUpdateRepairsWhatVerifyFullFinds) {
  ReleaseServer server(manifest_json("0.4.0", "bin/ombrel-game", FILES), FILES);
  ASSERT_TRUE(server.listening());
  const ProcessResult installed = cli({"update"}, server.base_url());
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  // A line for each file, however quickly the files passed.
  for (const ReleaseFile& f : FILES) {
    EXPECT_NE(installed.err.find("download: " + f.path + ", " + std::to_string(f.content.size()) +
                                 " bytes in "),
              std::string::npos)
        << f.path << "\n"
        << installed.err;
  }

  // Other bytes of the same size, and the time it had: the cache vouches for it.
  const std::string damaged = data + "/game/maps/b.map";
  struct stat info {};
  ASSERT_EQ(::stat(damaged.c_str(), &info), 0);
  write(damaged, std::string(3000, 'x'));
  const timespec times[2] = {info.st_mtim, info.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, damaged.c_str(), times, 0), 0);

  const ProcessResult plain = cli({"update"}, server.base_url());
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(read_all(damaged), std::string(3000, 'x'));  // what a plain update cannot see

  const ProcessResult found = cli({"verify", "--full"}, server.base_url());
  EXPECT_EQ(found.exit_code, 1) << found.out;
  EXPECT_NE(found.out.find("wrong digest: maps/b.map (its SHA-256 is not the manifest's)\n"
                           "To mend them: ombrel-cli update --full\n"),
            std::string::npos)
      << found.out;
  EXPECT_NE(found.out.find(": 4 files, 0 correct from the cache, 3 correct by their SHA-256 "),
            std::string::npos)
      << found.out;

  const ProcessResult mended = cli({"update", "--full"}, server.base_url());
  EXPECT_EQ(mended.exit_code, 0) << mended.out << mended.err;
  EXPECT_EQ(read_all(damaged), std::string(3000, 'b'));
  EXPECT_EQ(server.requests("macos/maps/b.map"), 2);  // installed, then mended
  EXPECT_EQ(server.requests("macos/maps/a.map"), 1);  // hashed, found correct

  const ProcessResult clean = cli({"verify", "--full"}, server.base_url());
  EXPECT_EQ(clean.exit_code, 0) << clean.out;
  EXPECT_EQ(clean.out.find("To mend"), std::string::npos) << clean.out;
}

TEST_F(CliCare, KeygenPrintsThePublicKeyAgain) {
  const std::string key = dir / "studio.pem";
  const ProcessResult made = cli({"keygen", "--out", key});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const ProcessResult again = cli({"keygen", "--public-from", key});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, made.out);

  const ProcessResult nothing = cli({"keygen", "--public-from", dir / "none.pem"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_NE(nothing.err.find("none.pem"), std::string::npos) << nothing.err;
}

// An upload address pasted where a file belongs: each command's error line names it without its
// password.
TEST_F(CliCare, AnAddressGivenForAFileIsPrintedWithoutItsPassword) {
  const std::string address = "https://player:s3cret@cdn.example/manifest.json";
  const std::string key = dir / "studio.pem";
  ASSERT_EQ(cli({"keygen", "--out", key}).exit_code, 0);
  struct Row {
    std::string command;
    std::vector<std::string> args;
  };
  const std::vector<Row> rows = {
      {"sign", {"sign", address, "--key", key}},
      {"renew", {"renew", address, "--expires", "30", "--key", key}},
      {"rollback", {"rollback", address}},
      {"publish", {"publish", address, "--version", "1.0", "--launch", "readme.txt"}},
      {"keygen", {"keygen", "--public-from", address}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const ProcessResult run = cli(row.args, {}, dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, row.command +
                           ": cannot read https://***@cdn.example/manifest.json: No such file or "
                           "directory\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CliCare, PublishRefusesToWriteIntoTheFolderItPublishes) {
  const std::string game = dir / "game";
  write(game + "/bin/game", "#!/bin/sh\n");
  fs::permissions(game + "/bin/game", fs::perms::owner_all);
  write(game + "/data/big.pak", std::string(2 << 20, 'p'));  // large enough for an index
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string working_dir;
    std::string refusal;  // the start of the message after "publish: "
  } rows[] = {
      {"the default out, run inside the folder",
       {"publish", ".", "--version", "1", "--launch", "bin/game"},
       game,
       "the manifest manifest.json would be written inside ."},
      {"out inside",
       {"publish", game, "--version", "1", "--launch", "bin/game", "--out",
        game + "/release/manifest.json"},
       "",
       "the manifest " + game + "/release/manifest.json"},
  };
  for (const auto& row : rows) {
    const ProcessResult refused = cli(row.args, {}, row.working_dir);
    EXPECT_EQ(refused.exit_code, 1) << row.name;
    EXPECT_EQ(refused.err.rfind("publish: " + row.refusal, 0), 0u)
        << row.name << ": " << refused.err;
  }
  // Nothing was written among the game files.
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(game)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{game + "/bin", game + "/bin/game", game + "/data",
                                               game + "/data/big.pak"}));

  const ProcessResult beside = cli(
      {"publish", game, "--version", "1", "--launch", "bin/game", "--out", dir / "manifest.json"});
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
}

TEST_F(CliCare, PruneListsThenRemovesWhatNoManifestNeeds) {
  const std::string release = dir / "release";
  const std::string game = release + "/macos";
  write(game + "/bin/game", "#!/bin/sh\n");
  fs::permissions(game + "/bin/game", fs::perms::owner_all);
  write(game + "/data/old.pak", std::string(2 << 20, 'o'));
  const auto publish = [&](const std::string& out) {
    const ProcessResult made = cli(
        {"publish", game, "--version", "1", "--launch", "bin/game", "--out", release + "/" + out,
         "--no-store"});  // files by path: the game folder is the served macos/ folder
    ASSERT_EQ(made.exit_code, 0) << made.err;
  };
  publish("old.json");
  fs::remove(game + "/data/old.pak");
  write(game + "/data/old.pak", std::string(2 << 20, 'n'));  // a new index, the old one stale
  write(game + "/data/new.pak", "new");
  publish("manifest.json");
  fs::remove(release + "/old.json");
  write(game + "/data/left-over.pak", "from a release before");

  const ProcessResult listed = cli({"prune", release, release + "/manifest.json"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string first, second, summary;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, summary);
  EXPECT_EQ(first.rfind("unneeded: chunks/", 0), 0u) << listed.out;
  EXPECT_EQ(second, "unneeded: macos/data/left-over.pak (21 bytes)") << listed.out;
  EXPECT_EQ(summary.rfind("2 files (0.0 MB) in " + release +
                              " are needed by none of the 1 "
                              "manifests; run again with --delete",
                          0),
            0u)
      << summary;
  EXPECT_TRUE(fs::exists(game + "/data/left-over.pak"));  // a listing changes nothing

  // The wrong folder for the manifest: what it needs is not there, so nothing is removed.
  const std::string other = dir / "other";
  write(other + "/macos/keep.pak", "not this release's");
  const ProcessResult wrong = cli({"prune", other, release + "/manifest.json", "--delete"});
  EXPECT_EQ(wrong.exit_code, 1) << wrong.out;
  EXPECT_NE(wrong.out.find("needed but missing: macos/bin/game\n"), std::string::npos) << wrong.out;
  EXPECT_TRUE(fs::exists(other + "/macos/keep.pak"));

  const ProcessResult removed = cli({"prune", release, release + "/manifest.json", "--delete"});
  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(game + "/data/left-over.pak"));
  EXPECT_TRUE(fs::exists(game + "/data/new.pak"));
  EXPECT_TRUE(fs::exists(release + "/manifest.json"));
  std::size_t indexes = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(release + "/chunks")) ++indexes;
  EXPECT_EQ(indexes, 1u);
}

}  // namespace
}  // namespace ombrel::e2e
