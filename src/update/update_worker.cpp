#include "update/update_worker.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "common/paths.h"
#include "platform/platform.h"
#include "text/credentials.h"

namespace ombrel {

namespace {

// The window shows the message and ombrel-cli prints it: the address of a failed request and the
// client's own text may name the server's password.
void store_failure(const StateHandle& state, const std::string& message) {
  std::string shown = without_credentials(message);
  (void)state->write([&](LauncherState& s) {
    s.phase = Phase::Failed;
    s.message = std::move(shown);
  });
}

}  // namespace

void update_thread_body(const UpdateRequest& request) noexcept {
  const auto stopped = [&] { return request.stop && request.stop->requested(); };
  try {
    const Status result = run_update(request);
    if (!result.ok() && !stopped()) store_failure(request.state, result.error());
  } catch (const std::exception& e) {
    // A throw under the state lock has poisoned it, and then this write is skipped.
    try {
      const std::string message = fmt::format("The update stopped unexpectedly: {}", e.what());
      store_failure(request.state, message);
      report(request.events.get(), RunEnded{RunOutcome::Failed, message, {}});
    } catch (...) {
    }
  } catch (...) {
    try {
      store_failure(request.state, "The update stopped unexpectedly.");
      report(request.events.get(),
             RunEnded{RunOutcome::Failed, "The update stopped unexpectedly.", {}});
    } catch (...) {
    }
  }
}

UpdateWorker::~UpdateWorker() {
  stop();
}

void UpdateWorker::start(UpdateRequest request) {
  stop();
  stop_ = std::make_shared<StopSignal>();
  request.stop = stop_;
  if (!request.events) request.events = events_;
  // Copied first: a refused thread may have taken the request with it.
  const StateHandle state = request.state;
  const std::shared_ptr<EventSink> events = request.events;
  try {
    thread_ = std::thread(update_thread_body, std::move(request));
  } catch (const std::system_error& refusal) {
    // The player sees why and can retry; the window stays.
    const std::string message = thread_refused_message(refusal);
    store_failure(state, message);
    report(events.get(), RunEnded{RunOutcome::Failed, message, {}});
  }
}

std::string thread_refused_message(const std::system_error& refusal) {
  return fmt::format("Cannot start the update: failed to spawn thread ({})",
                     refusal.code().message());
}

void UpdateWorker::stop() {
  if (stop_) stop_->request();
  if (thread_.joinable()) thread_.join();
}

void start_update_worker(UpdateWorker& worker, StateHandle state,
                         std::optional<std::string> chosen_install_folder,
                         bool create_desktop_shortcut, bool create_start_menu_shortcut) {
  if (Result<std::string> self = executable_path(); self.ok()) {
    const std::string old = replace_extension(self.value(), "old");
    (void)::unlink(old.c_str());
  }
  worker.start(UpdateRequest{std::move(state), std::move(chosen_install_folder),
                             create_desktop_shortcut, create_start_menu_shortcut});
}

void reset_and_start(UpdateWorker& worker, const StateHandle& state,
                     std::optional<std::string> chosen_install_folder, bool create_desktop_shortcut,
                     bool create_start_menu_shortcut) {
  worker.stop();  // the earlier run has ended (Retry and Install come after it); join it first
  (void)state->write([](LauncherState& s) { s = initial_state(); });
  start_update_worker(worker, state, std::move(chosen_install_folder), create_desktop_shortcut,
                      create_start_menu_shortcut);
}

}  // namespace ombrel
