#pragma once
// `ombrel-cli verify`: the check pass against the server's current manifest, changing nothing:
// no download, no temporary file, no verified.json, no folder, no lock file, no execute bit
// given back. Every file that the launcher would download (or repair) is listed with the reason.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/stop_signal.h"
#include "net/http_client.h"
#include "report/events.h"
#include "update/file_verdict.h"
#include "update/manifest_fetch.h"

namespace ombrel {

struct VerifyOptions {
  // The game folder to check; none: the one the launcher uses (install.json, else "game" in the
  // data directory).
  std::optional<std::string> install_folder;
  // Hash every file, also those the verification cache vouches for.
  bool full = false;
  ManifestTrust trust;
  // Told the precise cause when a signed release is refused for its times, as a run would
  // refuse it; may be empty.
  std::function<void(const std::string&)> on_release_refused;
  HttpSettings http;
  // Once requested, the check ends (within one buffer of a hash) with STOPPED_TEXT.
  std::shared_ptr<const StopSignal> stop;
};

struct FileDifference {
  std::string path;  // the manifest's
  std::uint64_t listed_size = 0;
  FileVerdict verdict;
};

struct VerifyReport {
  std::string version;
  std::optional<std::string> published;  // the release's time and expiry, as the manifest says
  std::optional<std::string> expires;
  std::string game_folder;
  // Each file is counted once: correct from the cache, correct by its digest, or a difference.
  std::size_t files = 0;
  std::size_t from_cache = 0;
  std::size_t correct_hashed = 0;
  std::size_t hashed = 0;  // files read, correct or not
  std::uint64_t hashed_bytes = 0;
  Seconds took{};
  std::vector<FileDifference> differences;  // in manifest order
};

// The check; the error says why it could not be made (server, manifest, folder, a running
// update), or, with release keys, the run's own sentence for a release it would refuse (expired,
// older than the one accepted for this data folder, not signed).
[[nodiscard]] Result<VerifyReport> verify_install(const VerifyOptions& options);

// "missing", "wrong size", "not a regular file", "lacks its execute bit", "wrong digest",
// "unreadable".
[[nodiscard]] std::string difference_reason(const FileVerdict& verdict);

// One line of the listing: "wrong size: maps/a.map (12 bytes, expected 13)"; the path escaped.
[[nodiscard]] std::string difference_line(const FileDifference& difference);

}  // namespace ombrel
