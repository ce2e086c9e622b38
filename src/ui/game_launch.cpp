#include "ui/game_launch.h"

#include <unistd.h>

#include <climits>

#include <fmt/format.h>

#include "platform/platform.h"
#include "startup/locations.h"
#include "ui/app.h"
#include "ui/launch_config.h"
#include "update/paths.h"

namespace ombrel {

void launch_game(LauncherApp& app, const LauncherState& snapshot) {
  if (!snapshot.game_executable) return;
  // A relative program path (a relative data directory) means relative to where the launcher
  // runs; the child changes directory before exec, so it gets the resolved path.
  std::string program = *snapshot.game_executable;
  if (!program.empty() && program.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) program = join_path(cwd, program);
  }
  const std::string working_dir = parent_path(program);
  const std::vector<std::string> args = read_launch_config(join_path(data_dir(), "launch.cfg"));

  const Status started = start_process(program, args, working_dir);
  if (started.ok()) {
    app.close_requested = true;
    return;
  }
  if (!app.state) return;
  (void)app.state->write([&](LauncherState& s) {
    s.phase = Phase::Failed;
    s.message = fmt::format("Cannot start the game: {}", started.error());
  });
}

}  // namespace ombrel
