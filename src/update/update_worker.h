#pragma once
// One update run per detached worker thread, and the ways the window starts one.

#include <optional>
#include <string>

#include "common/result.h"
#include "state/launcher_state.h"
#include "update/http_client.h"

namespace ombrel {

struct UpdateRequest {
  StateHandle state;
  std::optional<std::string> chosen_install_folder;
  // Carried with the request; the worker does not act on them.
  bool create_desktop_shortcut = false;
  bool create_start_menu_shortcut = false;
  // ombrel-cli turns this off: it never replaces itself.
  bool run_self_update = true;
  // Stands in for the running program's path (tests); production leaves it empty.
  std::optional<std::string> launcher_path;
  // Production uses the defaults; tests shorten time-outs and trust their own CA.
  HttpSettings http;
};

// One whole run; success, or one message for the player.
[[nodiscard]] Status run_update(const UpdateRequest& request);

// The worker thread's body: runs the update and stores a failure. Never throws.
void update_thread_body(const UpdateRequest& request) noexcept;

// Deletes the ".old" sibling of the running program, then starts a detached worker thread.
// Stops the program with "failed to spawn thread" when the system refuses a thread.
void start_update_worker(StateHandle state, std::optional<std::string> chosen_install_folder,
                         bool create_desktop_shortcut, bool create_start_menu_shortcut);

// Retry and Install: put initial_state back (unless poisoned), then start a worker.
void reset_and_start(const StateHandle& state, std::optional<std::string> chosen_install_folder,
                     bool create_desktop_shortcut, bool create_start_menu_shortcut);

}  // namespace ombrel
