// The data folder's lock never turns itself off: whatever stands at its name, a run either holds
// a lock that keeps a second run out, or fails before it touches a file.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child_process.h"
#include "common/file.h"
#include "engine_fixture.h"
#include "update/run_lock.h"

namespace ombrel::test {
namespace {

const ReleaseFile README{"readme.txt", "read me", false};

class RunLockTest : public EngineTest {};

// For a forked child: a mount namespace of its own in which `folder` is a read-only mount. Empty,
// or why it cannot be had.
std::string mount_read_only(const std::string& folder) {
  const auto failed = [](const char* step) {
    return step + std::string(": ") + std::strerror(errno);
  };
  if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private");
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return failed("bind");
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return failed("read-only");
  }
  return {};
}

std::string drop_privileges() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    return std::string("cannot drop privileges: ") + std::strerror(errno);
  }
  return {};
}

// A data folder on a read-only file system holds no update.lock (nobody can write there), yet the
// game folder that install.json names may well be writable. Read-only mounts need root, so each
// run is made in a forked child with a private mount namespace where the data folder is
// read-only.
class ReadOnlyDataFolderTest : public RunLockTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a private read-only mount needs root";
    if (UNDER_THREAD_SANITIZER) {
      GTEST_SKIP() << "its runs work in forked children, which ThreadSanitizer ends";
    }
    ASSERT_TRUE(create_folders(shared).ok());
    ASSERT_TRUE(save_install_config(data_dir, shared).ok());
    const std::string refused = run_in_child([&] { return mount_read_only(data_dir); });
    if (!refused.empty()) GTEST_SKIP() << "no private read-only mount here: " << refused;
  }

  const ReleaseFile world{"data/world.pak", std::string(200'000, 'w'), false};
  const std::string shared = temp / "Shared/Ombrel";
};

// While one run downloads into the game folder, a second fails before it touches a file; each
// run alone ends Ready, and neither leaves a lock file behind.
TEST_F(ReadOnlyDataFolderTest, TheGameFoldersLockKeepsASecondRunOut) {
  publish(make_manifest("1.0", {README, world}, "readme.txt"), {README, world});
  server.serve_held("/macos/data/world.pak", world.content.size(), 'w');
  const std::string first_result = temp / "first-run";
  const pid_t first = start_child([&] {
    const std::string refused = mount_read_only(data_dir);
    const LauncherState s = refused.empty() ? run() : LauncherState{};
    write_file(first_result, s.phase == Phase::Ready ? "Ready" : refused + s.message);
  });
  server.wait_until_held();  // the first run is writing into the game folder
  const std::string second = run_in_child([&] {
    const std::string refused = mount_read_only(data_dir);
    return refused.empty() ? run().message : refused;
  });
  server.release();
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);

  EXPECT_EQ(second, ANOTHER_RUN_TEXT);
  EXPECT_EQ(read_file(first_result), "Ready");
  EXPECT_EQ(read_file(shared + "/data/world.pak"), world.content);
  EXPECT_FALSE(exists(data_dir + "/update.lock"));
  EXPECT_FALSE(exists(shared + "/.ombrel-update.lock"));
  const std::string alone = run_in_child([&] {
    const std::string refused = mount_read_only(data_dir);
    if (!refused.empty()) return refused;
    const LauncherState s = run();
    return s.phase == Phase::Ready ? std::string("Ready") : s.message;
  });
  EXPECT_EQ(alone, "Ready");
}

// Where neither the data folder's lock nor the game folder's can be had on a file system that
// can be written to, another account's run could be at work there: the run fails before it
// touches a file. Under the data folder's lock alone it goes on. Root writes through permission
// bits, so the game folder is made by root and used by the unprivileged user 65534.
TEST_F(ReadOnlyDataFolderTest, WithoutEitherLockTheRunFailsBeforeAnyFile) {
  publish(make_manifest("1.0", {README, world}, "readme.txt"), {README, world});
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const std::string lock_path = shared + "/.ombrel-update.lock";
  const std::string outcome = run_in_child([&] {
    std::string refused = mount_read_only(data_dir);
    if (refused.empty()) refused = drop_privileges();
    if (!refused.empty()) return "SKIP " + refused;
    const LauncherState s = run();
    const Result<RunLock> alone = lock_game_folder(shared, false);
    const Result<RunLock> beside = lock_game_folder(shared, true);
    return s.message + "|" + (alone.ok() ? "locked" : alone.error()) + "|" +
           (beside.ok() ? (beside.value().held() ? "held" : "unheld") : beside.error());
  });
  if (outcome.rfind("SKIP", 0) == 0) GTEST_SKIP() << outcome;
  const std::string refusal = "cannot lock " + lock_path + ": Permission denied";
  EXPECT_EQ(outcome, refusal + "|" + refusal + "|unheld");
  EXPECT_FALSE(exists(shared + "/readme.txt"));
  EXPECT_FALSE(exists(shared + "/data"));
  EXPECT_FALSE(exists(lock_path));
}

TEST_F(RunLockTest, AFolderAtTheLocksNameStillKeepsASecondRunOut) {
  ASSERT_EQ(::mkdir(data_dir.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((data_dir + "/update.lock").c_str(), 0755), 0);
  const Result<RunLock> first = lock_data_folder(data_dir);
  ASSERT_TRUE(first.ok()) << first.error();
  const Result<RunLock> second = lock_data_folder(data_dir);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), ANOTHER_RUN_TEXT);
}

TEST_F(RunLockTest, ALockFileThatCannotBeOpenedFailsTheRunBeforeAnyFile) {
  ASSERT_EQ(::mkdir(data_dir.c_str(), 0755), 0);
  const std::string lock_path = data_dir + "/update.lock";
  ASSERT_EQ(::symlink((temp / "nowhere").c_str(), lock_path.c_str()), 0);
  publish(make_manifest("1.0", {README}, "readme.txt"), {README});

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, "cannot lock " + lock_path + ": Too many levels of symbolic links");
  EXPECT_FALSE(exists(game_path("readme.txt")));
  EXPECT_FALSE(exists(temp / "nowhere"));
}

// One game folder named by two data folders (two accounts on one Mac, or a data folder that holds
// no lock of its own): while one run downloads into it, a second run fails before it touches a
// file, and once the first has finished the folder is free again and holds no lock file.
TEST_F(RunLockTest, TwoRunsOnOneGameFolderNeverWorkAtOnce) {
  if (UNDER_THREAD_SANITIZER) {
    GTEST_SKIP() << "its first run works in a forked child, which ThreadSanitizer ends";
  }
  const ReleaseFile world{"data/world.pak", std::string(200'000, 'w'), false};
  publish(make_manifest("1.0", {README, world}, "readme.txt"), {README, world});
  server.serve_held("/macos/data/world.pak", world.content.size(), 'w');
  const std::string shared = temp / "Shared/Ombrel";
  const std::string other_data = temp / "other-data";
  ASSERT_TRUE(create_folders(shared).ok());
  ASSERT_TRUE(save_install_config(data_dir, shared).ok());
  ASSERT_TRUE(save_install_config(other_data, shared).ok());

  const std::string first_result = temp / "first-run";
  const pid_t first = start_child([&] {
    const LauncherState s = run();
    write_file(first_result, s.phase == Phase::Ready ? "Ready" : s.message);
  });
  server.wait_until_held();  // the first run is writing into the shared folder
  LauncherState second;
  {
    const ScopedEnv other{"OMBREL_LAUNCHER_DATA", other_data};
    second = run();
  }
  server.release();
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);

  EXPECT_EQ(second.phase, Phase::Failed);
  EXPECT_EQ(second.message, ANOTHER_RUN_TEXT);
  EXPECT_EQ(read_file(first_result), "Ready");
  EXPECT_EQ(read_file(shared + "/data/world.pak"), world.content);
  EXPECT_FALSE(exists(shared + "/.ombrel-update.lock"));
  const ScopedEnv other{"OMBREL_LAUNCHER_DATA", other_data};
  EXPECT_EQ(run().phase, Phase::Ready);
}

// A lock file the run finds there (left by a run that crashed) is taken over, held for as long as
// its owner lives (moved or not), and removed when it is let go.
TEST_F(RunLockTest, TheGameFoldersLockIsHeldUntilReleasedThenRemoved) {
  const std::string game = temp / "game";
  ASSERT_TRUE(create_folders(game).ok());
  write_file(game + "/.ombrel-update.lock", "left by a crashed run");
  {
    Result<RunLock> first = lock_game_folder(game, false);
    ASSERT_TRUE(first.ok()) << first.error();
    const Result<RunLock> second = lock_game_folder(game, true);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), ANOTHER_RUN_TEXT);
    RunLock moved = std::move(first.value());
    EXPECT_FALSE(lock_game_folder(game, true).ok());  // a moved lock is still held
  }
  EXPECT_FALSE(exists(game + "/.ombrel-update.lock"));
  EXPECT_TRUE(lock_game_folder(game, false).ok());
}

// verify's hold: readers share it, and it keeps runs out as runs keep it out, in either folder.
// Where no run has ever locked (no file, or something that is not one) it holds nothing and
// makes nothing, and it never waits on a FIFO.
TEST_F(RunLockTest, ASharedHoldKeepsRunsOutAndLetsReadersIn) {
  const std::string game = temp / "game";  // made by the row, like the data folder
  const struct {
    const char* name;
    std::string folder;
    std::string lock_file;
    Result<RunLock> (*share)(const std::string&);
    Result<RunLock> (*lock)(const std::string&);
  } rows[] = {
      {"data folder", data_dir, data_dir + "/update.lock", share_data_folder_lock,
       [](const std::string& folder) { return lock_data_folder(folder); }},
      {"game folder", game, game + "/.ombrel-update.lock", share_game_folder_lock,
       [](const std::string& folder) { return lock_game_folder(folder, false); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      const Result<RunLock> nothing_yet = row.share(row.folder);
      ASSERT_TRUE(nothing_yet.ok()) << nothing_yet.error();
      EXPECT_FALSE(nothing_yet->held());
      EXPECT_FALSE(exists(row.folder));
    }
    ASSERT_TRUE(create_folders(row.folder).ok());
    ASSERT_EQ(::mkfifo(row.lock_file.c_str(), 0644), 0);
    {
      const Result<RunLock> fifo = row.share(row.folder);
      ASSERT_TRUE(fifo.ok()) << fifo.error();
      EXPECT_FALSE(fifo->held());
    }
    ASSERT_EQ(::unlink(row.lock_file.c_str()), 0);
    write_file(row.lock_file, "");
    {
      const Result<RunLock> first = row.share(row.folder);
      const Result<RunLock> second = row.share(row.folder);
      ASSERT_TRUE(first.ok()) << first.error();
      ASSERT_TRUE(second.ok()) << second.error();
      EXPECT_TRUE(first->held());
      const Result<RunLock> run = row.lock(row.folder);
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error(), ANOTHER_RUN_TEXT);
    }
    {
      const Result<RunLock> run = row.lock(row.folder);
      ASSERT_TRUE(run.ok()) << run.error();
      const Result<RunLock> reader = row.share(row.folder);
      ASSERT_FALSE(reader.ok());
      EXPECT_EQ(reader.error(), ANOTHER_RUN_TEXT);
    }
  }
}

}  // namespace
}  // namespace ombrel::test
