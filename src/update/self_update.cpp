#include "update/self_update.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "net/addresses.h"
#include "platform/platform.h"
#include "release/game_paths.h"
#include "text/credentials.h"
#include "update/download.h"
#include "update/self_update_notice.h"

namespace ombrel {

namespace {

Result<std::string> running_executable(const std::optional<std::string>& executable_override) {
  if (executable_override.has_value()) return *executable_override;
  return executable_path();
}

// Every step until the new process runs; the error is the notice's failure text.
Result<SelfUpdateOutcome> install_and_restart(HttpClient& client, const LauncherBuild& build,
                                              const StateHandle& state,
                                              const std::optional<std::string>& executable_override,
                                              const std::function<void()>& before_restart,
                                              EventSink* events, std::uint64_t size_limit,
                                              std::chrono::milliseconds start_bound) {
  Result<std::string> found = running_executable(executable_override);
  if (!found.ok()) return Error{found.error()};
  const std::string& executable = found.value();

  // The published bytes already run here (only the version text differs): a download, swap and
  // restart would start the same program, which would do the same again.
  if (Result<FileDigest> own = sha256_file(executable);
      own.ok() && digests_match(own->sha256, build.sha256)) {
    return SelfUpdateOutcome::AlreadyCurrent;
  }

  state->write([&](LauncherState& s) {
    s.message = fmt::format("Updating the launcher to {}…", build.version);
  });

  const std::string new_path = replace_extension(executable, "new");
  const std::string temp_path = replace_extension(new_path, "part");
  const std::string old_path = replace_extension(executable, "old");

  const std::string address = launcher_build_url(build.url, build.sha256);

  const std::string folder = parent_path(executable);
  if (Status made = create_folders(folder); !made.ok()) {
    return Error{fmt::format("cannot create {}: {}", folder, made.error())};
  }
  report(events, LauncherUpdateProgress{LauncherUpdateStep::Downloading, build.version, address});
  DownloadTarget target{address, temp_path, new_path, build.sha256};
  target.program = true;
  // Older manifests give no size: the limit alone bounds the download then.
  target.expected_size = build.size;
  target.exact_size = build.size.has_value();
  target.size_limit = size_limit;
  if (Status got = download_verified(client, target); !got.ok()) {
    // Beside the application a partial build only takes space: nothing resumes it.
    remove_file(temp_path);
    return Error{got.error()};
  }
  if (Status moved = move_into_place(temp_path, new_path); !moved.ok()) {
    return Error{fmt::format("cannot replace {}: {}", new_path, moved.error())};
  }
  // The running build keeps a second name, so that it can take its path back, then the new one
  // takes the path in one rename: there is never a moment without a launcher at its path.
  remove_file(old_path);
  if (::link(executable.c_str(), old_path.c_str()) != 0) {
    return Error{fmt::format("cannot replace the launcher: {}", system_error_text(errno))};
  }
  if (Status swapped = move_into_place(new_path, executable); !swapped.ok()) {
    return Error{fmt::format("cannot replace the launcher: {}", swapped.error())};
  }
  report(events, LauncherUpdateProgress{LauncherUpdateStep::Installed, build.version, {}});
  if (before_restart) before_restart();
  report(events, LauncherUpdateProgress{LauncherUpdateStep::Restarting, build.version, {}});
  const LauncherStart started = start_launcher_and_wait(executable, start_bound);
  if (started.outcome == LauncherStart::Outcome::Started) return SelfUpdateOutcome::Restarted;
  // A build that cannot start here, or dies as it starts, would lock the player out at the next
  // start: the previous build takes its path back in one rename, so a kill at any moment leaves
  // one that starts.
  std::string restore_failure;
  if (::rename(old_path.c_str(), executable.c_str()) != 0) {
    restore_failure = system_error_text(errno);
    report(events, LauncherUpdateProgress{
                       LauncherUpdateStep::RestoreFailed, build.version, {}, restore_failure});
  } else {
    report(events, LauncherUpdateProgress{LauncherUpdateStep::Restored, build.version, {}});
  }
  if (started.outcome == LauncherStart::Outcome::CannotStart) {
    return Error{fmt::format("cannot restart the launcher: {}", started.detail)};
  }
  if (!restore_failure.empty()) {
    return Error{fmt::format(
        "the new launcher did not start ({}), and the previous one could not be put back: {}",
        started.detail, restore_failure)};
  }
  return Error{fmt::format("the new launcher did not start ({}); the previous one was put back",
                           started.detail)};
}

}  // namespace

SelfUpdateOutcome self_update(HttpClient& client, const LauncherBuild& build,
                              const StateHandle& state,
                              const std::optional<std::string>& executable_override,
                              const std::function<void()>& before_restart, EventSink* events,
                              std::uint64_t size_limit, std::chrono::milliseconds start_bound) {
  const Result<SelfUpdateOutcome> done = install_and_restart(
      client, build, state, executable_override, before_restart, events, size_limit, start_bound);
  if (done.ok()) {
    report(events, LauncherUpdateEnded{done.value() == SelfUpdateOutcome::Restarted
                                           ? LauncherUpdateOutcome::Restarted
                                           : LauncherUpdateOutcome::AlreadyCurrent,
                                       build.version,
                                       {}});
    return done.value();
  }
  report(events, LauncherUpdateEnded{LauncherUpdateOutcome::Failed, build.version, done.error()});
  Result<std::string> again = running_executable(executable_override);
  const std::string executable = again.ok() ? again.value() : std::string();
  const std::string notice = without_credentials(skipped_update_notice(executable, done.error()));
  state->write([&](LauncherState& s) { s.notice = notice; });
  return SelfUpdateOutcome::Failed;
}

}  // namespace ombrel
