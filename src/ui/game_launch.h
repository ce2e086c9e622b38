#pragma once
// Play: start the installed game and close the launcher, or record why it could not start.

#include "state/launcher_state.h"

namespace ombrel {

struct LauncherApp;

void launch_game(LauncherApp& app, const LauncherState& snapshot);

}  // namespace ombrel
