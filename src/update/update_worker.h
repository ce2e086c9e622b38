#pragma once
// The update run on a worker thread that its owner (the window) stops and joins, and the ways
// the window starts one.

#include <string>
#include <system_error>
#include <thread>

#include "update/run_update.h"

namespace ombrel {

// The worker thread's body: runs the update and stores a failure, also one that escaped as an
// exception. Never throws. A stopped run stores nothing.
void update_thread_body(const UpdateRequest& request) noexcept;

// The failure of a run the system gave no thread: "Cannot start the update: failed to spawn
// thread (…)" with the system's reason.
[[nodiscard]] std::string thread_refused_message(const std::system_error& refusal);

// Owns at most one worker thread. Going away stops and joins it, so no run outlives the window
// (and with it the libraries and files the run uses).
class UpdateWorker {
 public:
  UpdateWorker() = default;
  ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Stops and joins an earlier run, then runs `request` on a new thread. When the system
  // refuses one, the run ends at once as Failed with thread_refused_message.
  void start(UpdateRequest request);
  // Asks the running run to stop and waits until it has.
  void stop();
  // Every later run reports to `events` (unless its request names a sink of its own).
  void set_events(std::shared_ptr<EventSink> events) { events_ = std::move(events); }

 private:
  std::thread thread_;
  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<EventSink> events_;
};

// Deletes the ".old" sibling of the running program, then starts a run on `worker`.
void start_update_worker(UpdateWorker& worker, StateHandle state,
                         std::optional<std::string> chosen_install_folder,
                         bool create_desktop_shortcut, bool create_start_menu_shortcut);

// Retry and Install: put initial_state back (unless poisoned), then start a run.
void reset_and_start(UpdateWorker& worker, const StateHandle& state,
                     std::optional<std::string> chosen_install_folder, bool create_desktop_shortcut,
                     bool create_start_menu_shortcut);

}  // namespace ombrel
