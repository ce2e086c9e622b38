#pragma once
// What the launcher reports for its record (launcher.log): one value per event, handed to a
// sink. The engine depends on this interface only, so its logic runs and is tested without a
// log; a run without a sink reports nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrel {

using Seconds = std::chrono::duration<double>;

// An update run begins.
struct RunStarted {
  std::string program;  // the running program's path
  std::string version;
  std::string platform;  // the manifest's platform key
  std::string system;    // the operating system as it names itself
  std::string base_url;
  std::string data_dir;
};

struct ManifestFetched {
  std::string version;
  std::size_t files = 0;
  std::uint64_t bytes = 0;  // the build's listed sizes added up
  Seconds took{};
};

// The release's times, as the manifest states them, and what a launcher with keys made of them.
struct ReleaseTimes {
  std::optional<std::string> published;
  std::optional<std::string> expires;
  bool checked = false;  // release keys are built in: the times were judged
  std::string refusal;   // why the manifest was refused for them; empty: accepted
};

struct GameFolderChosen {
  std::string path;
};

struct CheckFinished {
  std::size_t files = 0;
  std::size_t from_cache = 0;  // correct, vouched for by verified.json without reading
  std::size_t hashed = 0;      // read and hashed (correct or not)
  std::size_t to_download = 0;
  std::uint64_t hashed_bytes = 0;
  Seconds took{};  // the whole pass
};

struct FileDownloaded {
  std::string path;  // the manifest's path
  std::uint64_t bytes = 0;
  Seconds took{};
};

// The download pass of a run is over: every file in place.
struct DownloadsFinished {
  std::size_t files = 0;
  std::uint64_t bytes = 0;  // received
  Seconds took{};
  std::size_t most_in_flight = 0;  // transfers at once, at most
  std::string http_version;        // of the answers, "HTTP/2" or "HTTP/1.1" (both when mixed)
};

// A file put together from chunks held locally and ranges fetched.
struct FilePatched {
  std::string path;  // the manifest's path
  std::uint64_t fetched_bytes = 0;
  std::size_t requests = 0;  // the index's included
  std::uint64_t reused_bytes = 0;
  Seconds took{};
  // Other installed files chunks were copied from, by their manifest paths.
  std::vector<std::string> reused_from;
};

// A file built from an installed file with the same bytes, without a download.
struct FileCopied {
  std::string path;  // the manifest's path
  std::string from;  // the installed file's
  std::uint64_t bytes = 0;
  bool cloned = false;  // its blocks shared with the installed file's
  Seconds took{};
};

// A copy of an installed file gave way to the download.
struct CopyGaveWay {
  std::string path;
  std::string from;
  std::string cause;
};

// A patch gave way to the whole file's download.
struct PatchFellBack {
  std::string path;
  std::string cause;
};

// A program with the right bytes had lost its execute bits; they were given back.
struct ExecuteBitsRestored {
  std::string path;  // the manifest's path
};

// The manifest's signature was refused; the player reads one sentence, this is why.
struct SignatureRefused {
  std::string cause;
};

// The download pass failed while the server's manifest changed under the run (a studio uploading
// a release): the run starts over once with the new manifest.
struct ReleaseChanged {
  std::string failure;  // the download pass's message
};

// Restored: the new build could not start, and the previous one took its path back.
enum class LauncherUpdateStep { Downloading, Installed, Restarting, Restored, RestoreFailed };

struct LauncherUpdateProgress {
  LauncherUpdateStep step = LauncherUpdateStep::Downloading;
  std::string version;
  std::string address;  // where the build is fetched from (Downloading)
  std::string failure;  // why the previous build could not take its path back (RestoreFailed)
};

enum class LauncherUpdateOutcome { Restarted, AlreadyCurrent, Failed };

struct LauncherUpdateEnded {
  LauncherUpdateOutcome outcome = LauncherUpdateOutcome::Failed;
  std::string version;
  std::string failure;  // the full failure text (Failed)
};

enum class RunOutcome { Ready, Failed, Stopped, Restarting };

struct RunEnded {
  RunOutcome outcome = RunOutcome::Failed;
  std::string message;          // Ready: the ready message; Failed: the run's full message
  std::string game_executable;  // Ready
};

// Play.
struct GameStart {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> failure;  // empty when the game started
};

// The window went away while a run was still working; `status` is what it showed.
struct WindowClosed {
  std::string status;
};

using Event =
    std::variant<RunStarted, ManifestFetched, ReleaseTimes, GameFolderChosen, CheckFinished,
                 FileDownloaded, DownloadsFinished, FilePatched, FileCopied, CopyGaveWay,
                 PatchFellBack, ExecuteBitsRestored, SignatureRefused, ReleaseChanged,
                 LauncherUpdateProgress, LauncherUpdateEnded, RunEnded, GameStart, WindowClosed>;

// Receives events from any thread. Must return promptly and never fail the caller.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void report(Event event) = 0;
};

// Reports to `sink` when there is one.
inline void report(EventSink* sink, Event event) {
  if (sink != nullptr) sink->report(std::move(event));
}

}  // namespace ombrel
