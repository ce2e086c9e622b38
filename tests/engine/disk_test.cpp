// What the disk can do to a run: a folder in the way, a full disk, a folder without write
// permission, and a run killed in the middle of a download.
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"
#include "engine_fixture.h"
#include "update/file_ops.h"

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

TEST_F(DiskTest, FullDiskIsReportedAsAFailedWrite) {
  publish(make_manifest("1.0", {WORLD}), {WORLD});
  ASSERT_TRUE(create_folders(data_dir).ok());
  const std::string data = data_dir;
  const std::string outcome = run_in_child([&] {
    // A 256 KiB file system, visible to this child only.
    if (::unshare(CLONE_NEWNS) != 0) return "SKIP unshare: " + std::string(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k") != 0) {
      return "SKIP mount: " + std::string(std::strerror(errno));
    }
    const LauncherState s = run();
    const bool kept_old_cache = !exists(data + "/verified.json");
    return s.message + (kept_old_cache ? "" : " (verified.json written)");
  });
  if (outcome.rfind("SKIP", 0) == 0) GTEST_SKIP() << "no private tmpfs here: " << outcome;
  EXPECT_EQ(outcome, "disk write failed: No space left on device");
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
