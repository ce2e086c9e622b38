// Play as the window sees it: a started game closes the launcher, a failure shows under Failed.
#include <gtest/gtest.h>

#include "ui/app.h"

namespace ombrel {
namespace {

// An absent program stands for a Ready state with nothing to start.
LauncherState ready_with(std::optional<std::string> program) {
  LauncherState s = initial_state();
  s.phase = Phase::Ready;
  s.message = "Ombrel Online 0.2.1 is ready.";
  s.game_executable = std::move(program);
  return s;
}

// The rows need a Unix-like system: /bin/true exists there and exits at once, and the failure text
// is the system's wording for a missing file.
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
    // A new app for each row, so a close request from one row cannot leak into the next.
    LauncherApp app;
    const LauncherState shown = ready_with(row.program);
    app.state = make_state(shown);

    // The outcome arrives in two places: a start sets close_requested and leaves the state alone,
    // while a failure writes Failed and its message into the shared state. With no program neither
    // changes.
    play_game(app, shown);

    const LauncherState after = snapshot(app.state);
    EXPECT_EQ(app.close_requested, row.closes) << row.name;
    EXPECT_EQ(after.phase, row.phase) << row.name;
    EXPECT_EQ(after.message, row.message) << row.name;
  }
}

// Keeps the events in the order they came. It takes no lock, so it suits events reported on the
// thread that later reads them.
class RecordingSink final : public EventSink {
 public:
  void report(Event event) override { events.push_back(std::move(event)); }
  std::vector<Event> events;
};

// launcher.log hears of Play with its outcome, and of a window closed while a run works.
TEST(PlayGame, ReportsTheCommandAndWhetherItStarted) {
  const struct {
    const char* program;
    std::optional<std::string> failure;
  } rows[] = {
      {"/bin/true", std::nullopt},
      {"/nonexistent/OmbrelOnline", "No such file or directory"},
  };
  for (const auto& row : rows) {
    LauncherApp app;
    const auto sink = std::make_shared<RecordingSink>();
    app.events = sink;
    const LauncherState shown = ready_with(row.program);
    app.state = make_state(shown);
    play_game(app, shown);
    // Must stop the test on failure, since events[0] is read next; get_if then gives null if the
    // event is of another kind.
    ASSERT_EQ(sink->events.size(), 1u) << row.program;
    const auto* start = std::get_if<GameStart>(&sink->events[0]);
    ASSERT_NE(start, nullptr) << row.program;
    EXPECT_EQ(start->program, row.program);
    EXPECT_EQ(start->failure, row.failure);
  }
}

// Restarting counts as finished, like Ready, Failed and Setup: closing the window then leaves no
// event.
TEST(NoteWindowClosed, OnlyARunStillWorkingIsRecorded) {
  const struct {
    Phase phase;
    bool recorded;
  } rows[] = {
      {Phase::Checking, true}, {Phase::Downloading, true}, {Phase::Ready, false},
      {Phase::Failed, false},  {Phase::Restarting, false}, {Phase::Setup, false},
  };
  for (const auto& row : rows) {
    LauncherApp app;
    const auto sink = std::make_shared<RecordingSink>();
    app.events = sink;
    LauncherState s = initial_state();
    s.phase = row.phase;
    // Every row carries the same message, so the phase alone decides whether an event is recorded.
    // The recorded status is this message, not the name of the phase.
    s.message = "Downloading data/world.pak…";
    app.state = make_state(s);
    note_window_closed(app);
    ASSERT_EQ(sink->events.size(), row.recorded ? 1u : 0u) << static_cast<int>(row.phase);
    if (row.recorded) {
      const auto* closed = std::get_if<WindowClosed>(&sink->events[0]);
      ASSERT_NE(closed, nullptr);
      EXPECT_EQ(closed->status, "Downloading data/world.pak…");
    }
  }
}

}  // namespace
}  // namespace ombrel
