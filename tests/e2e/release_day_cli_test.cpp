// The studio's commands around a release going live: publish copies the files into the store and
// the launcher build beside the manifest and names both in it; rollback brings an older release
// back as a new one, and a launcher installs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/sha256.h"
#include "formats/manifest.h"
#include "launcher_process.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

namespace fs = std::filesystem;

Manifest manifest_at(const std::string& path) {
  const std::string text = read_file(path);
  MemorySource source(text);
  Result<Manifest> manifest = read_manifest(source);
  EXPECT_TRUE(manifest.ok()) << manifest.error();
  return manifest.ok() ? manifest.value() : Manifest{};
}

class ReleaseDay : public ::testing::Test {
 protected:
  ProcessResult cli(std::vector<std::string> args, const std::string& base = {}) {
    RunOptions options;
    options.args = std::move(args);
    if (!base.empty()) options.env["OMBREL_LAUNCHER_BASE"] = base;
    options.env["OMBREL_LAUNCHER_DATA"] = dir / "data";
    return run_program(OMBREL_CLI_BIN, options);
  }

  void SetUp() override {
    write_file(game + "/bin/game", "#!/bin/sh\necho game\n");
    fs::permissions(game + "/bin/game", fs::perms::owner_all);
    write_file(game + "/data/a.pak", "a of 1.1\n");
    write_file(launcher, "#!/bin/sh\necho launcher\n");
  }

  ProcessResult publish(const std::string& version, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"publish",     game,
                                  "--version",   version,
                                  "--launch",    "bin/game",
                                  "--out",       manifest,
                                  "--published", "2026-0" + version.substr(2, 1) + "-01T00:00:00Z"};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(args);
  }

  test::TempDir dir;
  std::string game = dir / "game";
  std::string release = dir / "release";
  std::string manifest = release + "/manifest.json";
  std::string launcher = dir / "build/OmbrelLauncher";
};

TEST_F(ReleaseDay, PublishNamesTheStoreAndTheLauncherBuild) {
  fs::create_directories(release);
  const ProcessResult published =
      publish("1.1", {"--launcher", launcher, "--launcher-version", "0.1.8"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  const Manifest written = manifest_at(manifest);
  const PlatformBuild& build = written.platforms.at("macos");
  EXPECT_EQ(build.store, std::optional<std::string>("files/"));
  for (const FileEntry& file : build.files) {
    EXPECT_EQ(read_file(release + "/files/" + file.sha256), read_file(game + "/" + file.path))
        << file.path;
  }
  ASSERT_TRUE(build.launcher.has_value());
  EXPECT_EQ(build.launcher->version, "0.1.8");
  EXPECT_EQ(build.launcher->url, "OmbrelLauncher-0.1.8");
  const std::string copied = release + "/OmbrelLauncher-0.1.8";
  EXPECT_EQ(read_file(copied), read_file(launcher));
  Sha256 hash;
  const std::string bytes = read_file(launcher);
  hash.update(bytes.data(), bytes.size());
  EXPECT_EQ(build.launcher->sha256, hash.hex_digest());
  struct stat info {};
  ASSERT_EQ(::stat(copied.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  // Served as uploaded, the release installs from the store.
  const FolderServer server(release);
  const ProcessResult updated = cli({"update"}, server.base_url());
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_EQ(read_file(dir / "data/game/data/a.pak"), "a of 1.1\n");
}

TEST_F(ReleaseDay, PublishRefusesAnUnusableLauncherBuild) {
  fs::create_directories(release);
  struct Row {
    const char* name;
    std::vector<std::string> extra;
    int status;
    const char* error_part;
  };
  const Row rows[] = {
      {"version without build", {"--launcher-version", "0.1.8"}, 2, "--launcher (for"},
      {"build without version", {"--launcher", launcher}, 2, "--launcher-version (for"},
      {"version unfit for a name",
       {"--launcher", launcher, "--launcher-version", "../0.1.8"},
       1,
       "is not usable"},
      {"a folder as the build",
       {"--launcher", game, "--launcher-version", "0.1.8"},
       1,
       "is not a file"},
  };
  for (const Row& row : rows) {
    const ProcessResult published = publish("1.1", row.extra);
    EXPECT_EQ(published.exit_code, row.status) << row.name;
    EXPECT_NE(published.err.find(row.error_part), std::string::npos) << row.name << published.err;
    EXPECT_FALSE(fs::exists(manifest)) << row.name;
  }
}

TEST_F(ReleaseDay, RollbackBringsBackTheOlderReleaseWithANewTime) {
  fs::create_directories(release);
  ASSERT_EQ(publish("1.1", {"--launcher", launcher, "--launcher-version", "0.1.8"}).exit_code, 0);
  fs::copy_file(manifest, dir / "manifest-1.1.json");
  write_file(game + "/data/a.pak", "a of 1.2\n");
  write_file(launcher, "#!/bin/sh\necho launcher 0.1.9\n");
  ASSERT_EQ(publish("1.2", {"--launcher", launcher, "--launcher-version", "0.1.9"}).exit_code, 0);
  const std::string live = read_file(manifest);

  // The older release's file gone from the store: nothing is written.
  const std::string kept = dir / "kept";
  const Manifest older = manifest_at(dir / "manifest-1.1.json");
  const std::string blob = release + "/files/" + older.platforms.at("macos").files.at(1).sha256;
  fs::rename(blob, kept);
  const ProcessResult refused = cli({"rollback", dir / "manifest-1.1.json", "--out", manifest});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("1 of the older release's files are not beside"), std::string::npos)
      << refused.err;
  EXPECT_EQ(read_file(manifest), live);
  fs::rename(kept, blob);

  const ProcessResult rolled = cli({"rollback", dir / "manifest-1.1.json", "--out", manifest});
  ASSERT_EQ(rolled.exit_code, 0) << rolled.err;
  const Manifest now = manifest_at(manifest);
  EXPECT_EQ(now.version, "1.1");
  ASSERT_TRUE(now.published.has_value());
  EXPECT_GT(*now.published, "2026-02-01T00:00:00Z");
  EXPECT_EQ(now.platforms.at("macos").files, older.platforms.at("macos").files);
  EXPECT_EQ(now.platforms.at("macos").launcher->version, "0.1.9");

  const FolderServer server(release);
  const ProcessResult updated = cli({"update"}, server.base_url());
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_EQ(read_file(dir / "data/game/data/a.pak"), "a of 1.1\n");
}

}  // namespace
}  // namespace ombrel::e2e
