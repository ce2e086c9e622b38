#pragma once
// One update run per detached worker thread, and the ways the window starts one.

#include <optional>
#include <string>

#include "common/result.h"
#include "state/launcher_state.h"

namespace ombrel {

struct UpdateRequest {
  StateHandle state;
  std::optional<std::string> chosen_install_folder;
  // Carried with the request; the worker does not act on them.
  bool create_desktop_shortcut = false;
  bool create_start_menu_shortcut = false;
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
