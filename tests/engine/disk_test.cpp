// What the disk can do to a run: a folder in the way, a full disk, a folder without write
// permission, and a run killed in the middle of a download.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "child_process.h"
#include "common/file.h"
#include "engine_fixture.h"

namespace ombrel::test {
namespace {

const ReleaseFile WORLD{"data/world.pak", std::string(1'000'000, 'w'), false};
const ReleaseFile README{"readme.txt", "read me", false};

using DiskTest = EngineTest;

TEST_F(DiskTest, FolderWhereAFileGoesCannotBeReplaced) {
  publish(make_manifest("1.0", {README, WORLD}), {README, WORLD});
  write_file(game_path("data/world.pak/inside.txt"), "kept");

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, "cannot replace " + game_path("data/world.pak") + ": Is a directory");
  EXPECT_EQ(read_file(game_path("data/world.pak/inside.txt")), "kept");
  EXPECT_EQ(read_file(game_path("readme.txt")), "read me");  // placed before the failure
  EXPECT_TRUE(exists(game_path("data/world.part")));         // left for the next run
  EXPECT_FALSE(exists(data_dir + "/verified.json"));
}

// A disk that fills up, or a write refused part-way, ends the run at that write. Both are made in
// a child: a small tmpfs in a private mount namespace, and a file-size limit.
TEST_F(DiskTest, AWriteFailingMidDownloadEndsTheRun) {
  publish(make_manifest("1.0", {WORLD}), {WORLD});
  ASSERT_TRUE(create_folders(game_path("data")).ok());
  const struct {
    const char* name;
    std::function<std::string()> prepare;  // "" when ready, else why the row cannot run
    std::string message;
  } rows[] = {
      {"full disk",
       [&]() -> std::string {
         if (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", game_path("data").c_str(), "tmpfs", 0, "size=256k") != 0) {
           return std::string("no private tmpfs: ") + std::strerror(errno);
         }
         return {};
       },
       "disk write failed: No space left on device"},
      {"file size limit",
       []() -> std::string {
         const rlimit limit{200'000, 200'000};
         if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
           return std::string("no file size limit: ") + std::strerror(errno);
         }
         return {};
       },
       "disk write failed: File too large"},
  };
  std::string skipped;
  for (const auto& row : rows) {
    const std::string outcome = run_in_child([&] {
      if (std::string why = row.prepare(); !why.empty()) return "SKIP " + why;
      const LauncherState s = run();
      const bool partial = s.downloaded_bytes > 0 && s.downloaded_bytes < WORLD.content.size();
      return s.message + (partial ? "" : " (progress not partial)") +
             (exists(game_path("data/world.pak")) ? " (file placed)" : "");
    });
    if (outcome.rfind("SKIP", 0) == 0) {
      skipped += std::string(row.name) + ": " + outcome.substr(5) + "; ";
      continue;
    }
    EXPECT_EQ(outcome, row.message) << row.name;
  }
  EXPECT_FALSE(exists(game_path("data/world.pak")));
  EXPECT_FALSE(exists(data_dir + "/verified.json"));
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(DiskTest, FolderWithoutWritePermission) {
  publish(make_manifest("1.0", {README}), {README});
  ASSERT_TRUE(create_folders(game_folder).ok());
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(game_folder.c_str(), 0555), 0);
  const std::string expected = "cannot write " + game_path("readme.part") + ": Permission denied";
  if (::geteuid() != 0) {
    EXPECT_EQ(run().message, expected);
    return;
  }
  // Root writes through permission bits, so the run is made by an unprivileged user.
  const std::string outcome = run_in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return "SKIP " + std::string(std::strerror(errno));
    }
    return run().message;
  });
  if (outcome.rfind("SKIP", 0) == 0) GTEST_SKIP() << "cannot drop privileges: " << outcome;
  EXPECT_EQ(outcome, expected);
  EXPECT_FALSE(exists(game_path("readme.part")));
}

TEST_F(DiskTest, RunKilledMidDownloadIsRepairedByTheNext) {
  Manifest manifest = make_manifest("1.0", {README, WORLD});
  publish(manifest, {README, WORLD});
  server.serve_held("/macos/data/world.pak", WORLD.content.size(), 'w');

  const pid_t child = start_child([&] { (void)run(); });
  server.wait_until_held();  // bytes are flowing into the temporary file
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  server.release();
  EXPECT_FALSE(exists(game_path("data/world.pak")));
  EXPECT_FALSE(exists(data_dir + "/verified.json"));

  server.serve("/macos/data/world.pak", WORLD.content);
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(tree(game_folder), (std::vector<std::pair<std::string, std::string>>{
                                   {"data/world.pak", describe_content(WORLD.content)},
                                   {"readme.txt", README.content}}));
}

}  // namespace
}  // namespace ombrel::test
