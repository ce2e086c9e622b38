#include "state/launcher_state.h"
#include "common/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The window copies the record after every write, and most writes are progress: the notes,
// megabytes from a server, go along shared until new ones are written.
TEST(LauncherState, CopiesShareTheNotesUntilNewOnesAreWritten) {
  LauncherState busy = busy_state();
  busy.patch_notes = {"First note", "Second note"};
  StateHandle state = make_state(busy);
  std::uint64_t seen = 0;
  const std::optional<LauncherState> first = state->copy_if_newer(seen);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(state->write([](LauncherState& s) { s.downloaded_bytes = 5; }));
  const std::optional<LauncherState> progress = state->copy_if_newer(seen);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->downloaded_bytes, 5u);
  EXPECT_TRUE(progress->patch_notes.shares_with(first->patch_notes));

  ASSERT_TRUE(state->write([](LauncherState& s) { s.patch_notes = {"First note", "Third"}; }));
  const LauncherState changed = state->copy();
  EXPECT_FALSE(changed.patch_notes.shares_with(first->patch_notes));
  EXPECT_EQ(changed.patch_notes, (std::vector<std::string>{"First note", "Third"}));
  EXPECT_EQ(first->patch_notes, (std::vector<std::string>{"First note", "Second note"}))
      << "a copy taken before keeps its notes";
}

// Records compare by their notes' texts, whichever lists hold them.
TEST(LauncherState, NotesCompareByTheirTexts) {
  using Texts = std::vector<std::string>;
  const struct {
    const char* name;
    Texts a;
    Texts b;
    bool equal;
  } rows[] = {
      {"both empty", {}, {}, true},
      {"the same texts", {"a", "b"}, {"a", "b"}, true},
      {"one text differs", {"a", "b"}, {"a", "c"}, false},
      {"another order", {"a", "b"}, {"b", "a"}, false},
      {"one more", {"a"}, {"a", ""}, false},
      {"empty against one empty text", {}, {""}, false},
  };
  for (const auto& row : rows) {
    LauncherState a = initial_state();
    LauncherState b = initial_state();
    a.patch_notes = row.a;
    b.patch_notes = row.b;
    EXPECT_EQ(a == b, row.equal) << row.name;
    EXPECT_EQ(b == a, row.equal) << row.name;
  }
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
