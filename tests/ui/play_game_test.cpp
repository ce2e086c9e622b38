// Play as the window sees it: a started game closes the launcher, a failure shows under Failed.
#include <gtest/gtest.h>

#include "ui/app.h"

namespace ombrel {
namespace {

LauncherState ready_with(std::optional<std::string> program) {
  LauncherState s = initial_state();
  s.phase = Phase::Ready;
  s.message = "Ombrel Online 0.2.1 is ready.";
  s.game_executable = std::move(program);
  return s;
}

TEST(PlayGame, OutcomeDecidesBetweenClosingAndFailed) {
  const struct {
    const char* name;
    std::optional<std::string> program;
    bool closes;
    Phase phase;
    std::string message;
  } rows[] = {
      {"started", "/bin/true", true, Phase::Ready, "Ombrel Online 0.2.1 is ready."},
      {"cannot start", "/nonexistent/OmbrelOnline", false, Phase::Failed,
       "Cannot start the game: No such file or directory"},
      {"nothing to start", std::nullopt, false, Phase::Ready, "Ombrel Online 0.2.1 is ready."},
  };
  for (const auto& row : rows) {
    LauncherApp app;
    const LauncherState shown = ready_with(row.program);
    app.state = make_state(shown);

    play_game(app, shown);

    const LauncherState after = snapshot(app.state);
    EXPECT_EQ(app.close_requested, row.closes) << row.name;
    EXPECT_EQ(after.phase, row.phase) << row.name;
    EXPECT_EQ(after.message, row.message) << row.name;
  }
}

}  // namespace
}  // namespace ombrel
