#pragma once
// The word a freshly installed launcher build gives the launcher that started it: "I have
// started". A build that dies at start (a missing library, a crash, a code-signing kill) says
// nothing, and the launcher that installed it puts the previous build back. The word travels
// through a pipe whose writing end only the started process holds, so no other program can give
// it in its name.

#include <chrono>
#include <string>
#include <string_view>

#include "common/file.h"

namespace ombrel {

// Names the started launcher's descriptor for the word.
inline constexpr std::string_view LAUNCHER_STARTED_FD_VARIABLE = "OMBREL_LAUNCHER_STARTED_FD";
inline constexpr int LAUNCHER_STARTED_FD = 3;
inline constexpr std::string_view LAUNCHER_STARTED_WORD = "started\n";
// Long enough for a first start on a slow disk; a build that dies at start ends the wait at once.
inline constexpr std::chrono::milliseconds LAUNCHER_START_BOUND{10'000};

struct LauncherStart {
  enum class Outcome { Started, NotStarted, Silent, CannotStart };
  Outcome outcome = Outcome::CannotStart;
  // NotStarted: how it ended ("it exited with status 1"); Silent: how long it was given;
  // CannotStart: the system's error.
  std::string detail;
};

// Starts the launcher at `executable` with no arguments and waits up to `bound` for its word. A
// launcher that has not given it by then is ended, so that no second launcher runs on.
[[nodiscard]] LauncherStart start_launcher_and_wait(const std::string& executable,
                                                    std::chrono::milliseconds bound);

// The started launcher's side. The descriptor its starter waits on, taken out of the environment
// so that nothing it starts in turn (the game, a later launcher) inherits it; invalid when this
// launcher was not started by one waiting for the word. Call before any other thread runs.
[[nodiscard]] UniqueFd take_launcher_start_report();

// Gives the word on `report` (nothing when it is invalid) and closes it.
void report_launcher_started(UniqueFd report);

}  // namespace ombrel
