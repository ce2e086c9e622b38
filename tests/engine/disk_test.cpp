// What the disk can do to a run: a folder in the way, a full disk, a folder without write
// permission, and a run killed in the middle of a download.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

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
  // /dev/full answers every write with "no space left", like a disk that has filled up.
  ASSERT_TRUE(create_folders(game_path("data")).ok());
  ASSERT_EQ(::symlink("/dev/full", game_path("data/world.part").c_str()), 0);

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, "disk write failed: No space left on device");
  EXPECT_EQ(s.downloaded_bytes, 0u);
  EXPECT_FALSE(exists(game_path("data/world.pak")));
  EXPECT_FALSE(exists(data_dir + "/verified.json"));
  EXPECT_EQ(server.most_requests_of_one_path(), 1);
}

TEST_F(DiskTest, WriteFailingMidStreamStopsTheDownload) {
  publish(make_manifest("1.0", {WORLD}), {WORLD});
  // The temporary file is a pipe whose reader leaves after 200 KB: later writes fail.
  ASSERT_TRUE(create_folders(game_path("data")).ok());
  const std::string pipe_path = temp / "pipe";
  ASSERT_EQ(::mkfifo(pipe_path.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(pipe_path.c_str(), game_path("data/world.part").c_str()), 0);
  std::thread reader([&] {
    const int fd = ::open(pipe_path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t taken = 0;
    char buffer[4096];
    while (taken < 200'000) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const LauncherState s = run();
  // Should the run never have opened the pipe, a writer of our own lets the reader go.
  const int unblock = ::open(pipe_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  EXPECT_EQ(s.message, "disk write failed: Broken pipe");
  EXPECT_GT(s.downloaded_bytes, 0u);
  EXPECT_LT(s.downloaded_bytes, WORLD.content.size());
  EXPECT_FALSE(exists(game_path("data/world.pak")));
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
