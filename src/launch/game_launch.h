#pragma once
// Play: start the installed game with the player's launch.cfg arguments.

#include <string>

#include "common/result.h"
#include "report/events.h"

namespace ombrel {

// Starts `game_executable` in its own folder with the arguments of launch.cfg in the data
// directory, without waiting for it. The error is the player's message
// ("Cannot start the game: …"). The command and whether it started are reported to `events`.
[[nodiscard]] Status launch_game(const std::string& game_executable, EventSink* events = nullptr);

}  // namespace ombrel
