#include "state/launcher_state.h"
#include "common/paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/platform.h"
#include "release/game_paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/update_worker.h"

#include <unistd.h>
#include <fstream>

namespace ombrel {
namespace {

LauncherState busy_state() {
  LauncherState s = initial_state();
  s.phase = Phase::Downloading;
  s.message = "Downloading a…";
  s.total_bytes = 10;
  return s;
}

// An update server that refuses at once (the discard port) and a data folder of the test's own.
struct Offline {
  test::TempDir data;
  test::ScopedEnv env{
      {{"OMBREL_LAUNCHER_BASE", "http://127.0.0.1:9/"}, {"OMBREL_LAUNCHER_DATA", data.path()}}};
};

void poison(const StateHandle& state) {
  EXPECT_THROW(state->write([](LauncherState& s) {
    s.message = "half-written";
    throw std::runtime_error("died under the lock");
  }),
               std::runtime_error);
}

TEST(LauncherState, InitialValues) {
  const LauncherState s = initial_state();
  EXPECT_EQ(s.phase, Phase::Checking);
  EXPECT_EQ(s.message, "Checking for updates…");
  EXPECT_FALSE(s.game_executable.has_value());
  EXPECT_EQ(s.total_bytes, 0u);
}

TEST(LauncherState, SnapshotCopiesAndWritesApply) {
  StateHandle state = make_state(busy_state());
  EXPECT_TRUE(state->write([](LauncherState& s) { s.downloaded_bytes = 4; }));
  const LauncherState copy = snapshot(state);
  EXPECT_EQ(copy.downloaded_bytes, 4u);
  EXPECT_EQ(copy.phase, Phase::Downloading);
}

TEST(LauncherState, PoisonedLockShowsInitialStateAndSkipsWrites) {
  StateHandle state = make_state(busy_state());
  poison(state);
  EXPECT_TRUE(state->poisoned());
  EXPECT_EQ(snapshot(state), initial_state());
  EXPECT_FALSE(state->write([](LauncherState& s) { s.phase = Phase::Ready; }));
  EXPECT_EQ(snapshot(state), initial_state());
}

TEST(LauncherState, ThreadBodyStoresFailureButNotUnderPoison) {
  // The stand-in or the real run both fail against a refused address.
  const Offline offline;
  StateHandle healthy = make_state(initial_state());
  update_thread_body(UpdateRequest{.state = healthy});
  EXPECT_EQ(snapshot(healthy).phase, Phase::Failed);
  EXPECT_FALSE(snapshot(healthy).message.empty());

  StateHandle poisoned = make_state(initial_state());
  poison(poisoned);
  update_thread_body(UpdateRequest{.state = poisoned});
  EXPECT_EQ(snapshot(poisoned), initial_state());
}

// start_update_worker first removes the ".old" sibling of the running program, which makes the
// start observable even when the poisoned state hides everything the worker does.
TEST(LauncherState, ResetAndStartUnderPoisonStillStartsAWorker) {
  const Offline offline;
  Result<std::string> self = executable_path();
  ASSERT_TRUE(self.ok()) << self.error();
  const std::string old = replace_extension(self.value(), "old");
  std::ofstream(old) << "previous build";
  ASSERT_EQ(access(old.c_str(), F_OK), 0);

  StateHandle state = make_state(busy_state());
  poison(state);
  UpdateWorker worker;
  reset_and_start(worker, state, std::nullopt, false, false);
  EXPECT_NE(access(old.c_str(), F_OK), 0);
  EXPECT_EQ(snapshot(state), initial_state());
}

TEST(LauncherState, ResetAndStartPutsInitialStateBack) {
  const Offline offline;
  StateHandle state = make_state(busy_state());
  ASSERT_TRUE(state->write([](LauncherState& s) {
    s.phase = Phase::Failed;
    s.message = "x";
  }));
  UpdateWorker worker;
  reset_and_start(worker, state, std::nullopt, false, false);
  // Either the reset is visible or the new worker already moved on; never the old failure.
  EXPECT_NE(snapshot(state).message, "x");
}

}  // namespace
}  // namespace ombrel
