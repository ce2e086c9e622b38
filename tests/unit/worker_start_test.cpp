// A run the system gives no thread: it ends as Failed with a message the window shows (and Retry
// may find a thread then), instead of stopping the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "state/launcher_state.h"
#include "support/thread_refusal.h"
#include "update/update_worker.h"

namespace ombrel {
namespace {

void start_without_a_thread() {
  test::refuse_new_threads();
  const StateHandle state = make_state(initial_state());
  {
    UpdateWorker worker;
    worker.start(UpdateRequest{state, std::nullopt, false, false});
  }
  const LauncherState s = snapshot(state);
  std::fprintf(stderr, "phase %d: %s\n", static_cast<int>(s.phase), s.message.c_str());
  // Without exit handlers: a leak checker's own thread could not start in this process.
  std::_Exit(0);
}

TEST(UpdateWorker, ARunWithoutAThreadFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_a_thread(), ::testing::ExitedWithCode(0),
              "phase 3: Cannot start the update: failed to spawn thread \\(Resource temporarily "
              "unavailable\\)");
}

}  // namespace
}  // namespace ombrel
