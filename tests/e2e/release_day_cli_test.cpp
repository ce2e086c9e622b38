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
  EXPECT_EQ(build.launcher->size, std::optional<std::uint64_t>(bytes.size()));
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
      {"other bytes under a published version",
       {"--launcher", launcher, "--launcher-version", "0.1.7"},
       1,
       "raise the launcher's version"},
  };
  write_file(release + "/OmbrelLauncher-0.1.7", "#!/bin/sh\necho an earlier build\n");
  for (const Row& row : rows) {
    const ProcessResult published = publish("1.1", row.extra);
    EXPECT_EQ(published.exit_code, row.status) << row.name;
    EXPECT_NE(published.err.find(row.error_part), std::string::npos) << row.name << published.err;
    EXPECT_FALSE(fs::exists(manifest)) << row.name;
  }
}

// The build's name may be on the server already, where an upload copies only new names.
TEST_F(ReleaseDay, PublishKeepsAnUnchangedLauncherBuildAndRefusesAChangedOne) {
  fs::create_directories(release);
  const std::vector<std::string> with_build{"--launcher", launcher, "--launcher-version", "0.1.8"};
  ASSERT_EQ(publish("1.1", with_build).exit_code, 0);
  const std::string copied = release + "/OmbrelLauncher-0.1.8";
  struct stat before {};
  ASSERT_EQ(::stat(copied.c_str(), &before), 0);

  // Built again, the same bytes: the file stays as it was.
  write_file(game + "/data/a.pak", "a of 1.2\n");
  const ProcessResult again = publish("1.2", with_build);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  struct stat after {};
  ASSERT_EQ(::stat(copied.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(manifest_at(manifest).version, "1.2");
  const std::string live = read_file(manifest);

  // Other bytes under that version: refused, and nothing of the release changes.
  write_file(launcher, "#!/bin/sh\necho launcher rebuilt\n");
  write_file(game + "/data/a.pak", "a of 1.3\n");
  const ProcessResult changed = publish("1.3", with_build);
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_NE(changed.err.find("OmbrelLauncher-0.1.8 is already in the release folder with other "
                             "bytes"),
            std::string::npos)
      << changed.err;
  EXPECT_NE(changed.err.find("raise the launcher's version"), std::string::npos) << changed.err;
  EXPECT_EQ(read_file(copied), "#!/bin/sh\necho launcher\n");
  EXPECT_EQ(read_file(manifest), live);

  // A raised version goes in beside the old build.
  const ProcessResult raised =
      publish("1.3", {"--launcher", launcher, "--launcher-version", "0.1.9"});
  ASSERT_EQ(raised.exit_code, 0) << raised.err;
  EXPECT_EQ(read_file(release + "/OmbrelLauncher-0.1.9"), read_file(launcher));
  EXPECT_EQ(manifest_at(manifest).platforms.at("macos").launcher->version, "0.1.9");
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

// What a rollback is for: a player with release keys who has accepted the newer release time
// refuses the older manifest served again, and takes the rollback.
TEST_F(ReleaseDay, ASignedRollbackReachesAPlayerWhoHasTheNewerRelease) {
  fs::create_directories(release);
  const std::string key_file = dir / "studio.pem";
  const ProcessResult made = cli({"keygen", "--out", key_file});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string key = made.out.substr(0, made.out.find('\n'));
  const FolderServer server(release);
  const auto update = [&] { return cli({"update", "--public-key", key}, server.base_url()); };
  const std::string installed = dir / "data/game/data/a.pak";

  ASSERT_EQ(publish("1.1", {"--sign", key_file}).exit_code, 0);
  fs::copy_file(manifest, dir / "manifest-1.1.json");
  fs::copy_file(manifest + ".sig", dir / "manifest-1.1.json.sig");
  ProcessResult updated = update();
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_EQ(read_file(installed), "a of 1.1\n");

  write_file(game + "/data/a.pak", "a of 1.2\n");
  ASSERT_EQ(publish("1.2", {"--sign", key_file}).exit_code, 0);
  updated = update();
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_EQ(read_file(installed), "a of 1.2\n");
  const std::string live = read_file(manifest);
  const std::string live_signature = read_file(manifest + ".sig");

  // The older manifest and its signature uploaded again: refused, the player stays on 1.2.
  fs::copy_file(dir / "manifest-1.1.json", manifest, fs::copy_options::overwrite_existing);
  fs::copy_file(dir / "manifest-1.1.json.sig", manifest + ".sig",
                fs::copy_options::overwrite_existing);
  const ProcessResult refused = update();
  EXPECT_NE(refused.exit_code, 0) << refused.out;
  EXPECT_NE((refused.out + refused.err).find("older than the release already installed"),
            std::string::npos)
      << refused.out << refused.err;
  EXPECT_EQ(read_file(installed), "a of 1.2\n");
  write_file(manifest, live);
  write_file(manifest + ".sig", live_signature);

  const ProcessResult rolled =
      cli({"rollback", dir / "manifest-1.1.json", "--out", manifest, "--sign", key_file});
  ASSERT_EQ(rolled.exit_code, 0) << rolled.err;
  updated = update();
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("Ready"), std::string::npos) << updated.out;
  EXPECT_EQ(read_file(installed), "a of 1.1\n");
  EXPECT_EQ(read_file(dir / "data/game/bin/game"), read_file(game + "/bin/game"));
}

}  // namespace
}  // namespace ombrel::e2e
