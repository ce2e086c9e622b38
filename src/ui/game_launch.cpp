// STAND-IN until game launch lands: Play does nothing.
#include "ui/game_launch.h"

#include "ui/app.h"

namespace ombrel {

void launch_game(LauncherApp& /*app*/, const LauncherState& /*snapshot*/) {}

}  // namespace ombrel
