#pragma once
// The update run on a worker thread that its owner (the window) stops and joins, and the ways
// the window starts one.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/stop_signal.h"
#include "crypto/release_keys.h"
#include "net/http_client.h"
#include "report/events.h"
#include "state/launcher_state.h"
#include "update/self_update.h"

namespace ombrel {

struct UpdateRequest {
  StateHandle state;
  std::optional<std::string> chosen_install_folder;
  // Carried with the request; the worker does not act on them.
  bool create_desktop_shortcut = false;
  bool create_start_menu_shortcut = false;
  // ombrel-cli turns this off: it never replaces itself.
  bool run_self_update = true;
  // Hash every file, whatever verified.json says: the repair of files changed behind its back.
  bool full_check = false;
  // Stands in for the running program's path (tests); production leaves it empty.
  std::optional<std::string> launcher_path;
  // The largest launcher build the self-update takes; tests make it small.
  std::uint64_t launcher_size_limit = MAX_LAUNCHER_BYTES;
  // How long a new launcher build has to say that it started; tests make it short.
  std::chrono::milliseconds launcher_start_bound = LAUNCHER_START_BOUND;
  // Production uses the defaults; tests shorten time-outs and trust their own CA.
  HttpSettings http;
  // The owner's request to stop: seen while waiting for the network and between files.
  std::shared_ptr<const StopSignal> stop;
  // The publisher's public keys (base64): with any, the manifest is used only when one of them
  // verifies BASE/manifest.json.sig over its bytes. Like the CA, a setting that tests pass.
  std::vector<std::string> release_keys = built_in_release_keys();
  // Told the precise cause when the manifest's signature is refused (the player reads one
  // sentence); may be empty.
  std::function<void(const std::string&)> on_signature_refused;
  // Told the precise cause when a signed release is refused for its times (older than one
  // accepted before, undated after a dated one, expired); may be empty.
  std::function<void(const std::string&)> on_release_refused;
  // Where the run reports what it does (launcher.log); none: nothing is reported.
  std::shared_ptr<EventSink> events;
};

// One whole run; success, or one message for the player.
[[nodiscard]] Status run_update(const UpdateRequest& request);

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
