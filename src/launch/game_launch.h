#pragma once
// Play: start the installed game with the player's launch.cfg arguments.

#include <string>

#include "common/result.h"

namespace ombrel {

// Starts `game_executable` in its own folder with the arguments of launch.cfg in the data
// directory, without waiting for it. The error is the player's message
// ("Cannot start the game: …").
[[nodiscard]] Status launch_game(const std::string& game_executable);

}  // namespace ombrel
