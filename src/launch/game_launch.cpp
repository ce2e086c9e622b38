#include "launch/game_launch.h"

#include <unistd.h>

#include <climits>

#include <fmt/format.h>

#include "common/paths.h"
#include "formats/data_folder.h"
#include "launch/launch_config.h"
#include "platform/platform.h"
#include "startup/locations.h"

namespace ombrel {

Status launch_game(const std::string& game_executable, EventSink* events) {
  // A relative program path (a relative data directory) means relative to where the launcher
  // runs; the child changes directory before exec, so it gets the resolved path.
  std::string program = game_executable;
  if (!program.empty() && program.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) program = join_path(cwd, program);
  }
  const std::string working_dir = parent_path(program);
  const std::vector<std::string> args =
      read_launch_config(join_path(data_dir(), LAUNCH_CONFIG_FILE));
  const Status started = start_process(program, args, working_dir);
  report(events,
         GameStart{program, args, started.ok() ? std::nullopt : std::optional(started.error())});
  if (!started.ok()) return Error{fmt::format("Cannot start the game: {}", started.error())};
  return Status::success();
}

}  // namespace ombrel
