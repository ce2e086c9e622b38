// What the disk can do to a run: a folder in the way, a full disk, a folder without write
// permission, and a run killed in the middle of a download.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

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
  // Both are in flight at once: world.pak holds its second half until readme.txt is in place, so
  // readme.txt is the file verified before the failure, whichever answer comes first.
  const std::string readme_path = game_path("readme.txt");
  server.handle("/macos/data/world.pak", [readme_path](httplib::Response& r) {
    r.set_content_provider(WORLD.content.size(), "application/octet-stream",
                           [readme_path](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             const std::size_t half = WORLD.content.size() / 2;
                             if (offset == 0) {
                               sink.write(WORLD.content.data(), half);
                               return true;
                             }
                             (void)wait_for_file(readme_path, std::chrono::seconds(30));
                             sink.write(WORLD.content.data() + offset,
                                        WORLD.content.size() - offset);
                             return true;
                           });
  });

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, "cannot replace " + game_path("data/world.pak") + ": Is a directory");
  EXPECT_EQ(read_file(game_path("data/world.pak/inside.txt")), "kept");
  EXPECT_EQ(read_file(game_path("readme.txt")), "read me");  // placed before the failure
  EXPECT_TRUE(exists(game_path("data/world.part")));         // left for the next run
  EXPECT_FALSE(exists(data_dir + "/verified.json"));
}

// A write refused part-way (here by a file-size limit, as a full disk refuses one) ends the run
// at that write. In this process, not a forked child: the download's writing thread must not be
// started in a child of a process with threads. The full disk itself is an end-to-end test.
TEST_F(DiskTest, AWriteFailingMidDownloadEndsTheRun) {
  publish(make_manifest("1.0", {WORLD}), {WORLD});
  ASSERT_TRUE(create_folders(game_path("data")).ok());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{200'000, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const LauncherState s = run();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, "disk write failed: File too large");
  EXPECT_GT(s.downloaded_bytes, 0u);
  EXPECT_LT(s.downloaded_bytes, WORLD.content.size());
  EXPECT_FALSE(exists(game_path("data/world.pak")));
  EXPECT_FALSE(exists(data_dir + "/verified.json"));
}

TEST_F(DiskTest, FolderWithoutWritePermission) {
  publish(make_manifest("1.0", {README}), {README});
  ASSERT_TRUE(create_folders(game_folder).ok());
  // The run's lock file, readable by the user below: the data folder itself is root's.
  write_file(data_dir + "/update.lock", "");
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
