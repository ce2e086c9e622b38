#pragma once
// Finding one test's own launcher window on a display that launchers of other tests share.

#include <string>
#include <vector>

#include "launcher_process.h"

namespace ombrel::e2e {

// xdotool with `args`, ended after `limit_seconds`.
ProcessResult xdotool(const std::vector<std::string>& args, double limit_seconds);

// The visible window of the launcher started with OMBREL_LAUNCHER_DATA=`data` (each test's own
// temporary folder), or "" when none shows within `limit_seconds`. Every launcher has the same
// window name, so the window is found by its process: a close or a click sent by name could
// reach another test's launcher.
std::string launcher_window(const std::string& data, double limit_seconds);

}  // namespace ombrel::e2e
