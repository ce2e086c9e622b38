// `ombrel-cli update`: one update run exactly as the launcher's worker does it, minus the window
// and the launcher's own replacement.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "commands.h"
#include "common/paths.h"
#include "options.h"
#include "printed_text.h"
#include "progress_printer.h"
#include "public_keys.h"
#include "report/event_format.h"
#include "report/event_log.h"
#include "startup/locations.h"
#include "state/launcher_state.h"
#include "terminal_text.h"
#include "update/update_worker.h"

namespace ombrel {

namespace {

constexpr const char* UPDATE_USAGE =
    "Usage: ombrel-cli update [--install DIR] [--full] [--public-key BASE64]...\n"
    "\n"
    "Runs one update of the installed game, exactly as the launcher does: it reads the same\n"
    "environment (OMBREL_LAUNCHER_BASE, OMBREL_LAUNCHER_DATA, HOME) and the same files in the\n"
    "data directory (install.json, verified.json), checks every file of the macos build and\n"
    "downloads what is missing or different.\n"
    "\n"
    "Unlike the launcher it never replaces itself: a launcher build published in the manifest\n"
    "is ignored (the launcher's self-update step is skipped).\n"
    "\n"
    "Options:\n"
    "  --install DIR   install into DIR and record it in install.json, like the setup screen\n"
    "  --full          hash every file, also those verified.json vouches for, and download\n"
    "                  what differs: repairs files changed behind the cache's back\n"
    "  --public-key BASE64\n"
    "                  also accept manifests signed with this Ed25519 public key (as\n"
    "                  'ombrel-cli keygen' prints it); may be repeated. With any key, built\n"
    "                  in or given here, the manifest must verify with\n"
    "                  BASE/manifest.json.sig before any of it is used, and the cause of a\n"
    "                  refusal goes to standard error\n"
    "  -h, --help      show this text\n"
    "\n"
    "Progress goes to standard error: a line for each file downloaded, patched or given its\n"
    "execute bits back, and while bytes move the amount, percent, rate and time left. The\n"
    "result is the last line, on standard output:\n"
    "  Ready: <game executable>   exit status 0\n"
    "  Failed: <message>          exit status 1\n"
    "What the run did is appended to launcher.log in the data directory.\n";

// The longest wait between two looks at the state. The wait ends early when the run does, so it
// adds no delay at the end.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);

void show_progress(ProgressPrinter& progress, const LauncherState& s) {
  if (s.phase == Phase::Downloading) {
    // A line per file: the message names it.
    progress.show(s.message, s.message, s.downloaded_bytes, s.total_bytes, s.reused_bytes);
  } else if (s.phase == Phase::Checking) {
    // The first argument stays the same while the message changes, unlike for downloads, where
    // each message starts its own line. Phases other than these two show nothing.
    progress.show("checking", s.message);
  }
}

// Everything goes to launcher.log; what became of each file (downloaded, patched, its execute
// bits given back) is also told on standard error, where the main thread prints it between
// progress lines. Polling the state alone would miss the files that pass between two polls.
class FileLines final : public EventSink {
 public:
  explicit FileLines(std::shared_ptr<EventSink> log) : log_(std::move(log)) {}

  void report(Event event) override {
    if (std::holds_alternative<FilePatched>(event) ||
        std::holds_alternative<PatchFellBack>(event) || std::holds_alternative<FileCopied>(event) ||
        std::holds_alternative<CopyGaveWay>(event) ||
        std::holds_alternative<FileDownloaded>(event) ||
        std::holds_alternative<ExecuteBitsRestored>(event)) {
      std::string text = format_event(event);
      for (const std::string_view prefix : {"patch: ", "copy: "}) {
        if (std::string_view(text).starts_with(prefix)) text.erase(0, prefix.size());
      }
      const std::lock_guard lock(mutex_);
      lines_.push_back(std::move(text));
    }
    log_->report(std::move(event));
  }

  // Hands over the queued lines in the order they were reported and leaves the queue empty, so
  // each line is printed once.
  [[nodiscard]] std::vector<std::string> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::shared_ptr<EventSink> log_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A relative folder means relative to where the command runs, recorded as a full path.
std::string absolute_folder(const std::string& folder) {
  // An empty folder stays empty instead of turning into the current directory. With "game" and a
  // current directory of /tmp the result is /tmp/game; if the current directory cannot be read,
  // the folder is returned as given.
  if (folder.empty() || folder.front() == '/') return folder;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return folder;
  return join_path(cwd, folder);
}

}  // namespace

int run_update_command(int argc, char** argv) {
  std::optional<std::string> install;
  std::vector<std::string> public_keys;
  bool full = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", UPDATE_USAGE);
      return 0;
    }
    if (take_option("--install", argc, argv, i, install)) continue;
    if (arg == "--full") {
      full = true;
      continue;
    }
    if (bool bad = false; take_public_key("update", argc, argv, i, public_keys, bad)) {
      if (bad) return 2;
    } else {
      print_to(stderr, "update: unexpected argument '%s'\n\n%s", argv[i], UPDATE_USAGE);
      return 2;
    }
  }

  const StateHandle state = make_state(initial_state());
  if (install) install = absolute_folder(*install);
  UpdateRequest request{state, install, false, false};
  request.run_self_update = false;
  request.full_check = full;
  request.release_keys.insert(request.release_keys.end(), public_keys.begin(), public_keys.end());
  request.on_signature_refused = print_refusal("update");
  request.on_release_refused = [](const std::string& cause) {
    print_to(stderr, "update: the release was refused: %s\n", terminal_text(cause).c_str());
  };
  // Written by a thread of its own; destroyed (and so flushed) after the run has ended.
  const auto log = std::make_shared<EventLog>(data_dir());
  const auto file_lines = std::make_shared<FileLines>(log);
  request.events = file_lines;

  std::packaged_task<void()> task([request] { update_thread_body(request); });
  std::future<void> finished = task.get_future();
  std::thread worker;
  try {
    worker = std::thread(std::move(task));
  } catch (const std::system_error& refusal) {
    print_to(stdout, "Failed: %s\n", terminal_text(thread_refused_message(refusal)).c_str());
    return 1;
  }

  ProgressPrinter progress(stderr);
  bool running = true;
  while (running) {
    running = finished.wait_for(POLL_INTERVAL) != std::future_status::ready;
    for (const std::string& line : file_lines->take()) {
      progress.finish();
      // Escaped by the event's text; a cause may quote an address with its password.
      print_to(stderr, "%s\n", without_credentials(line).c_str());
    }
    show_progress(progress, snapshot(state));
  }
  worker.join();
  progress.finish();

  // Escaped: a file name with a line break must not be able to print a "Ready:" line of its own.
  const LauncherState s = snapshot(state);
  if (s.phase == Phase::Ready && s.game_executable.has_value()) {
    print_to(stderr, "%s\n", terminal_text(s.message).c_str());
    print_to(stdout, "Ready: %s\n", terminal_text(*s.game_executable).c_str());
    return 0;
  }
  if (s.phase == Phase::Failed) {
    print_to(stdout, "Failed: %s\n", terminal_text(s.message).c_str());
  } else {
    print_to(stdout, "Failed: the update stopped unexpectedly\n");
  }
  return 1;
}

}  // namespace ombrel
