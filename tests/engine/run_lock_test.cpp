// The data folder's lock never turns itself off: whatever stands at its name, a run either holds
// a lock that keeps a second run out, or fails before it touches a file.
#include <sys/stat.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "update/run_lock.h"

namespace ombrel::test {
namespace {

const ReleaseFile README{"readme.txt", "read me", false};

class RunLockTest : public EngineTest {};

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

}  // namespace
}  // namespace ombrel::test
