// ombrel-cli update: the engine's run without a window, as release managers and scripts use it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_process.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

class CliUpdate : public ::testing::Test {
 protected:
  ProcessResult update(const std::string& base, std::vector<std::string> extra = {},
                       std::string working_dir = {}) {
    RunOptions options;
    options.working_dir = std::move(working_dir);
    options.args = {"update"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env["OMBREL_LAUNCHER_BASE"] = base;
    options.env["OMBREL_LAUNCHER_DATA"] = data;
    return run_program(OMBREL_CLI_BIN, options);
  }

  TempDir dir;
  std::string data = dir / "data";
  std::vector<ReleaseFile> files = {
      {"bin/ombrel-game", "#!/bin/sh\necho game\n", true},
      {"maps/Old Town.map", std::string(70000, 'm'), false},
  };
};

TEST_F(CliUpdate, InstallsTheReleaseAndEndsWithReady) {
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  const ProcessResult run = update(server.base_url());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(last_line(run.out), "Ready: " + data + "/game/bin/ombrel-game");
  EXPECT_NE(run.err.find("Ombrel Online 0.3.0 is ready."), std::string::npos) << run.err;
  EXPECT_EQ(read_file(data + "/game/maps/Old Town.map"), files[1].content);
  EXPECT_TRUE(std::filesystem::exists(data + "/verified.json"));
}

TEST_F(CliUpdate, InstallOptionRecordsTheFolder) {
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  const std::string folder = dir / "Games/Ombrel";
  const ProcessResult run = update(server.base_url(), {"--install", folder});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(last_line(run.out), "Ready: " + folder + "/bin/ombrel-game");
  EXPECT_EQ(read_file(data + "/install.json"), "{\n  \"game_dir\": \"" + folder + "\"\n}");
}

// A relative folder is where the command ran, recorded in full as the setup screen records it.
TEST_F(CliUpdate, RelativeInstallFolderIsRecordedInFull) {
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  std::filesystem::create_directories(dir / "here");
  const ProcessResult run = update(server.base_url(), {"--install", "Games"}, dir / "here");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string folder = std::filesystem::canonical(dir / "here").string() + "/Games";
  EXPECT_EQ(read_file(data + "/install.json"), "{\n  \"game_dir\": \"" + folder + "\"\n}");
}

// A name with a line break in it cannot print a "Ready:" line of its own.
TEST_F(CliUpdate, ServerTextsCannotForgeTheResultLine) {
  std::vector<ReleaseFile> hostile = files;
  // Written into the JSON as it stands: the reader turns the escape into a line break.
  hostile.push_back({"evil\\nReady: /bin/sh", "x", false});
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", hostile), hostile);
  ASSERT_TRUE(server.listening());
  const ProcessResult run = update(server.base_url());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "Failed: Unsafe path in update: evil\\x0AReady: /bin/sh\n");
}

// A disk that fills up mid-download: a 256 KiB tmpfs in a mount namespace of the run's own.
TEST_F(CliUpdate, AFullDiskEndsTheRunAtTheFailedWrite) {
  const std::vector<ReleaseFile> big = {{"data/world.pak", std::string(1'000'000, 'w'), false}};
  ReleaseServer server(manifest_json("0.3.0", "data/world.pak", big), big);
  ASSERT_TRUE(server.listening());
  const std::string game = data + "/game";
  std::filesystem::create_directories(game);
  RunOptions options;
  options.args = {
      "--mount", "sh",
      "-c",      R"(mount -t tmpfs -o size=256k tmpfs "$0" || exit 77; exec "$1" update)",
      game,      OMBREL_CLI_BIN};
  options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
  options.env["OMBREL_LAUNCHER_DATA"] = data;
  const ProcessResult run = run_program("/usr/bin/unshare", options);
  if (run.exit_code == 77 || run.err.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no private tmpfs here: " << run.err;
  }
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(last_line(run.out), "Failed: disk write failed: No space left on device");
  EXPECT_FALSE(std::filesystem::exists(game + "/data/world.pak"));
}

// A data folder the run cannot write to only means no log and no records, as long as the run
// can still hold its lock there: through a lock file it can open for reading, or because the
// folder is on a read-only file system, where no other run can write either. Where it can do
// neither, the run fails before it touches a file. Root writes through permission bits, so the
// runs are made as an unprivileged user (a process of its own, never a fork of this one with its
// threads).
class ReadOnlyDataFolder : public CliUpdate {
 protected:
  ReadOnlyDataFolder() {
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(data);
    std::ofstream(data + "/install.json") << "{\n  \"game_dir\": \"" << elsewhere << "\"\n}";
    (void)::chmod(dir.path().c_str(), 0755);
    (void)::chmod((dir / "Games").c_str(), 0755);
  }

  // `prefix` runs before the command (a private mount); empty: none.
  ProcessResult run_unprivileged(const std::vector<std::string>& prefix = {}) {
    RunOptions options;
    options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
    options.env["OMBREL_LAUNCHER_DATA"] = data;
    std::vector<std::string> command;
    if (::geteuid() == 0) {
      (void)::chown(elsewhere.c_str(), 65534, 65534);
      command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.push_back(OMBREL_CLI_BIN);
    command.push_back("update");
    command.insert(command.begin(), prefix.begin(), prefix.end());
    options.args.assign(command.begin() + 1, command.end());
    return run_program(command.front(), options);
  }

  std::string elsewhere = dir / "Games/Ombrel";
  ReleaseServer server{manifest_json("0.3.0", "bin/ombrel-game", files), files};
};

TEST_F(ReadOnlyDataFolder, WithALockFileItCanReadTheRunReachesReady) {
  ASSERT_TRUE(server.listening());
  std::ofstream(data + "/update.lock").flush();
  ASSERT_EQ(::chmod((data + "/update.lock").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
  const ProcessResult run = run_unprivileged();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(last_line(run.out), "Ready: " + elsewhere + "/bin/ombrel-game");
  EXPECT_EQ(read_file(elsewhere + "/maps/Old Town.map"), files[1].content);
  EXPECT_FALSE(std::filesystem::exists(data + "/launcher.log"));
}

TEST_F(ReadOnlyDataFolder, WithoutALockFileTheRunFailsBeforeAnyFile) {
  ASSERT_TRUE(server.listening());
  ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
  const ProcessResult run = run_unprivileged();
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(last_line(run.out), "Failed: cannot lock " + data + "/update.lock: Permission denied");
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/maps/Old Town.map"));
}

TEST_F(ReadOnlyDataFolder, OnAReadOnlyFileSystemTheRunGoesOnWithoutALock) {
  ASSERT_TRUE(server.listening());
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The data folder becomes a read-only mount in a mount namespace of the run's own.
  const ProcessResult run = run_unprivileged(
      {"/usr/bin/unshare", "--mount", "sh", "-c",
       R"(mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" || exit 77; shift; exec "$@")",
       data, "--"});
  if (run.exit_code == 77 || run.err.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no private read-only mount here: " << run.err;
  }
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(last_line(run.out), "Ready: " + elsewhere + "/bin/ombrel-game");
  EXPECT_FALSE(std::filesystem::exists(data + "/update.lock"));
}

TEST_F(CliUpdate, UnreachableServerEndsWithFailed) {
  const ProcessResult run = update("http://127.0.0.1:9/");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(last_line(run.out).rfind("Failed: Cannot reach the update server: ", 0), 0u) << run.out;
}

// Where the system gives no new thread (a process limit, an exhausted address space), update ends
// with a Failed line and verify and audit still check, on their one thread: nothing aborts. Root
// is exempt from the limit, so the runs are made as an unprivileged user.
TEST_F(CliUpdate, WithoutThreadsUpdateFailsAndTheChecksStillRun) {
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  ASSERT_EQ(update(server.base_url()).exit_code, 0);
  (void)::chmod(dir.path().c_str(), 0755);
  const auto without_threads = [&](const std::string& command) {
    RunOptions options;
    options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
    options.env["OMBREL_LAUNCHER_DATA"] = data;
    std::vector<std::string> line;
    if (::geteuid() == 0) {
      line = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    line.insert(line.end(), {"/usr/bin/prlimit", "--nproc=0", "--", OMBREL_CLI_BIN, command});
    if (command == "verify") line.push_back("--full");
    options.args.assign(line.begin() + 1, line.end());
    return run_program(line.front(), options);
  };
  const ProcessResult updated = without_threads("update");
  EXPECT_EQ(updated.exit_code, 1) << updated.out << updated.err;
  EXPECT_EQ(last_line(updated.out),
            "Failed: Cannot start the update: failed to spawn thread (Resource temporarily "
            "unavailable)");
  const ProcessResult verified = without_threads("verify");
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("2 correct by their SHA-256"), std::string::npos) << verified.out;
  const ProcessResult audited = without_threads("audit");
  EXPECT_EQ(audited.exit_code, 0) << audited.out << audited.err;
  EXPECT_NE(audited.out.find(": all correct;"), std::string::npos) << audited.out;
}

}  // namespace
}  // namespace ombrel::e2e
