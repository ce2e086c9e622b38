#include "update/update_worker.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "update/paths.h"

namespace ombrel {

void update_thread_body(const UpdateRequest& request) noexcept {
  try {
    Status result = run_update(request);
    if (!result.ok()) {
      request.state->write([&](LauncherState& s) {
        s.phase = Phase::Failed;
        s.message = result.error();
      });
    }
  } catch (...) {
    // An exception ends this thread only; a throw under the state lock has poisoned it.
  }
}

void start_update_worker(StateHandle state, std::optional<std::string> chosen_install_folder,
                         bool create_desktop_shortcut, bool create_start_menu_shortcut) {
  if (Result<std::string> self = executable_path(); self.ok()) {
    const std::string old = replace_extension(self.value(), "old");
    (void)::unlink(old.c_str());
  }
  UpdateRequest request{std::move(state), std::move(chosen_install_folder), create_desktop_shortcut,
                        create_start_menu_shortcut};
  try {
    std::thread(update_thread_body, std::move(request)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

void reset_and_start(const StateHandle& state, std::optional<std::string> chosen_install_folder,
                     bool create_desktop_shortcut, bool create_start_menu_shortcut) {
  (void)state->write([](LauncherState& s) { s = initial_state(); });
  start_update_worker(state, std::move(chosen_install_folder), create_desktop_shortcut,
                      create_start_menu_shortcut);
}

}  // namespace ombrel
