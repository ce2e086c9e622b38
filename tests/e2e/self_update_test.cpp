// The real launcher replacing itself from a local release: a published build that dies as it
// starts is taken back and the old launcher updates the game itself; a build that starts (the
// real launcher, a byte longer) takes over and the old launcher closes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "launcher_process.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The processes (of this user) whose program, by /proc, is `program` itself, or with
// `under_folder` any file in that folder: the old launcher's program may by now be shown as
// deleted or under its ".old" name.
std::vector<pid_t> processes_of(const std::string& program, bool under_folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[4096];
    const ssize_t n = ::readlink((entry.path() / "exe").c_str(), target, sizeof target);
    const std::string shown(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0 && (under_folder ? shown.starts_with(program + "/") : shown == program)) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

std::vector<pid_t> processes_from(const std::string& folder) {
  return processes_of(folder, true);
}

std::vector<pid_t> processes_running(const std::string& program) {
  return processes_of(program, false);
}

class LauncherSelfUpdate : public ::testing::Test {
 protected:
  LauncherSelfUpdate() {
    fs::create_directories(folder);
    fs::create_directories(data);
    fs::copy_file(OMBREL_LAUNCHER_BIN, launcher);
    (void)::chmod(launcher.c_str(), 0755);
  }
  ~LauncherSelfUpdate() override {
    // Whatever still runs from this test's folder is this test's own.
    for (const pid_t pid : processes_from(folder)) (void)::kill(pid, SIGKILL);
  }

  // A release of one game file whose platform build names `build` as launcher 0.1.8.
  [[nodiscard]] std::string manifest(const std::string& build) const {
    std::string json = manifest_json("1.0", "readme.txt", {game});
    json.resize(json.size() - 3);  // "}}}": the platform, the map, the document
    json += R"(,"launcher":{"version":"0.1.8","url":"macos/launcher/OmbrelLauncher","sha256":")" +
            sha256_hex(build) + "\"}}}}";
    return json;
  }

  // Starts the launcher copy against `server`; it (and what it starts) writes into the log only.
  std::future<ProcessResult> start(const ReleaseServer& server) {
    RunOptions options;
    options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
    options.env["OMBREL_LAUNCHER_DATA"] = data;
    options.timeout_seconds = 120;
    return std::async(std::launch::async,
                      [this, options] { return run_program(launcher, options); });
  }

  // Ends the launchers still running from the copy's folder once the game is installed; with
  // `old_closes`, first waits (bounded) until only a launcher started from the copy's path itself
  // runs: the one that was replaced runs a program since deleted or renamed.
  bool end_when_installed(bool old_closes) {
    const bool installed = wait_for_file(data, "verified.json", std::chrono::seconds(60));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (old_closes && std::chrono::steady_clock::now() < give_up &&
           processes_from(folder).size() > processes_running(launcher).size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const pid_t pid : processes_from(folder)) (void)::kill(pid, SIGTERM);
    return installed;
  }

  [[nodiscard]] std::string log() const { return file_bytes(data + "/launcher.log"); }

  TempDir dir;
  std::string data = dir / "data";
  std::string folder = dir / "Ombrel Online.app/Contents/MacOS";
  std::string launcher = folder + "/OmbrelLauncher";
  ReleaseFile game{"readme.txt", "read me", false};
};

TEST_F(LauncherSelfUpdate, ABuildThatExitsAtOnceIsTakenBackAndTheGameStillUpdated) {
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const std::string original = file_bytes(launcher);
  const std::string build = "#!/bin/sh\nexit 1\n";
  ReleaseServer server(manifest(build), {game, {"launcher/OmbrelLauncher", build, true}});
  ASSERT_TRUE(server.listening());

  auto running = start(server);
  const bool installed = end_when_installed(false);
  const ProcessResult run = running.get();

  ASSERT_TRUE(installed) << "the game was not installed; the launcher said:\n" << run.err;
  EXPECT_EQ(server.requests("macos/launcher/OmbrelLauncher"), 1);
  EXPECT_TRUE(file_bytes(launcher) == original) << "the launcher was not put back";
  EXPECT_FALSE(fs::exists(folder + "/OmbrelLauncher.old"));
  EXPECT_FALSE(fs::exists(folder + "/OmbrelLauncher.new"));
  EXPECT_EQ(file_bytes(data + "/game/readme.txt"), game.content);
  EXPECT_NE(log().find("launcher update failed: the new launcher did not start (it exited with "
                       "status 1); the previous one was put back"),
            std::string::npos)
      << log();
}

TEST_F(LauncherSelfUpdate, ABuildThatStartsTakesOverAndTheOldLauncherCloses) {
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  // The real launcher with one byte more: another build to install, and one that starts.
  const std::string build = file_bytes(launcher) + "\n";
  ReleaseServer server(manifest(build), {game, {"launcher/OmbrelLauncher", build, true}});
  ASSERT_TRUE(server.listening());

  auto running = start(server);
  // The game is installed by the new launcher: the old one hands the run over.
  const bool installed = end_when_installed(true);
  const ProcessResult run = running.get();

  ASSERT_TRUE(installed) << "the game was not installed; the launchers said:\n" << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(file_bytes(launcher) == build) << "the new build is not in place";
  const std::string text = log();
  const std::size_t handed_over = text.find("launcher update: 0.1.8 started; this launcher closes");
  EXPECT_NE(handed_over, std::string::npos) << text;
  EXPECT_NE(text.find("launcher update: not needed", handed_over), std::string::npos) << text;
  EXPECT_EQ(text.find("launcher update failed"), std::string::npos) << text;
  EXPECT_EQ(server.requests("macos/launcher/OmbrelLauncher"), 1);
}

}  // namespace
}  // namespace ombrel::e2e
