#include "update/self_update.h"

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "platform/platform.h"
#include "startup/locations.h"
#include "update/addresses.h"
#include "update/download.h"
#include "update/paths.h"

namespace ombrel {

namespace {

Result<std::string> running_executable(const std::optional<std::string>& executable_override) {
  if (executable_override.has_value()) return *executable_override;
  return executable_path();
}

// Every step until the new process runs; the error is the notice's failure text.
Status install_and_restart(HttpClient& client, const LauncherBuild& build, const StateHandle& state,
                           const std::optional<std::string>& executable_override) {
  Result<std::string> found = running_executable(executable_override);
  if (!found.ok()) return Error{found.error()};
  const std::string& executable = found.value();

  state->write([&](LauncherState& s) {
    s.message = fmt::format("Updating the launcher to {}…", build.version);
  });

  const std::string new_path = replace_extension(executable, "new");
  const std::string temp_path = replace_extension(new_path, "part");
  const std::string old_path = replace_extension(executable, "old");

  // Only the exact lower-case scheme counts as absolute; anything else lives under the base URL.
  std::string address = build.url.rfind("http", 0) == 0 ? build.url : base_url() + build.url;
  address = with_hash_query(address, build.sha256);

  const std::string folder = parent_path(executable);
  if (Status made = create_folders(folder); !made.ok()) {
    return Error{fmt::format("cannot create {}: {}", folder, made.error())};
  }
  if (Status got = download_verified(client, address, temp_path, build.sha256, new_path);
      !got.ok()) {
    return got;
  }
  if (Status moved = move_into_place(temp_path, new_path); !moved.ok()) {
    return Error{fmt::format("cannot replace {}: {}", new_path, moved.error())};
  }
  remove_file(old_path);
  if (Status kept = move_into_place(executable, old_path); !kept.ok()) {
    return Error{fmt::format("cannot replace the launcher: {}", kept.error())};
  }
  if (Status swapped = move_into_place(new_path, executable); !swapped.ok()) {
    (void)move_into_place(old_path, executable);
    return Error{fmt::format("cannot replace the launcher: {}", swapped.error())};
  }
  make_executable(executable);
  if (Status started = restart_launcher(executable); !started.ok()) {
    return Error{fmt::format("cannot restart the launcher: {}", started.error())};
  }
  return Status::success();
}

}  // namespace

SelfUpdateOutcome self_update(HttpClient& client, const LauncherBuild& build,
                              const StateHandle& state,
                              const std::optional<std::string>& executable_override) {
  const Status done = install_and_restart(client, build, state, executable_override);
  if (done.ok()) return SelfUpdateOutcome::Restarted;
  Result<std::string> again = running_executable(executable_override);
  const std::string executable = again.ok() ? again.value() : std::string();
  const std::string notice = skipped_update_notice(executable, done.error());
  state->write([&](LauncherState& s) { s.notice = notice; });
  return SelfUpdateOutcome::Failed;
}

Status restart_launcher(const std::string& executable) {
  return start_process(executable, {}, {});
}

}  // namespace ombrel
