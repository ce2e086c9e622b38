#pragma once
// The one screen of the launcher, drawn from scratch every frame from a snapshot.

#include "state/launcher_state.h"

struct ImDrawList;

namespace ombrel {

struct LauncherApp;

void draw_main_screen(ImDrawList& painter, const LauncherState& snapshot, LauncherApp& app);

}  // namespace ombrel
