#pragma once
// The install-location panel shown in phase Setup, and its Install action.

#include "state/launcher_state.h"

struct ImDrawList;

namespace ombrel {

struct LauncherApp;

// Draws the panel, refreshes the folder check when the text changed; true when Install may be
// enabled.
bool draw_setup_panel(ImDrawList& painter, LauncherApp& app, const LauncherState& snapshot);

// Install (and auto_install): reset-and-start with the trimmed folder and the two flags.
void confirm_install(LauncherApp& app);

}  // namespace ombrel
