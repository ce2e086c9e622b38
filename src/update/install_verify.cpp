#include "update/install_verify.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "formats/data_folder.h"
#include "formats/local_state.h"
#include "release/release_check.h"
#include "startup/locations.h"
#include "text/utc_time.h"
#include "text/utf8.h"
#include "update/file_sync.h"
#include "update/manifest_fetch.h"
#include "update/release_freshness.h"
#include "update/run_lock.h"

namespace ombrel {

namespace {

// The folder a run would use, found without writing install.json.
std::string game_folder_to_check(const VerifyOptions& options) {
  if (options.install_folder) return *options.install_folder;
  const std::optional<std::string> recorded = load_install_config(data_dir());
  if (recorded && is_directory(*recorded)) return *recorded;
  return default_game_folder(data_dir());
}

constexpr std::string_view UPDATE_RUNNING_TEXT =
    "An update is running for this game; verify once it has finished.";

}  // namespace

Result<VerifyReport> verify_install(const VerifyOptions& options) {
  HttpSettings http = options.http;
  if (options.stop) http.stop = options.stop;
  HttpClient client(std::move(http));
  const StopSignal* const stop = options.stop.get();
  const auto stopped = [stop] { return stop != nullptr && stop->requested(); };
  Result<PublishedBuild> published = fetch_published_build(client, options.trust);
  if (!published.ok()) return Error{published.error()};
  const PlatformBuild& build = published->build;
  // What a run with these keys would refuse, refused here with its sentence; nothing recorded.
  if (!options.trust.release_keys.empty()) {
    Manifest times;
    times.published = published->published;
    times.expires = published->expires;
    const std::int64_t now = utc_seconds_now();
    const std::optional<FreshnessRefusal> refusal =
        judge_freshness(times, load_accepted_release_time(data_dir(), now), now);
    if (refusal) {
      if (options.on_release_refused) options.on_release_refused(refusal->cause);
      return Error{refusal->message};
    }
  }
  if (Status valid = validate_build(build); !valid.ok()) return Error{valid.error()};

  VerifyReport report;
  report.version = published->version;
  report.published = published->published;
  report.expires = published->expires;
  report.game_folder = game_folder_to_check(options);
  report.files = build.files.size();
  if (!is_directory(report.game_folder)) {
    return Error{fmt::format("no game folder at {}", report.game_folder)};
  }
  // Held until the check ends, so no update changes files under it.
  const Result<RunLock> lock = share_data_folder_lock(data_dir());
  if (!lock.ok()) return Error{std::string(UPDATE_RUNNING_TEXT)};
  // A run from another data folder may be working on the same game folder.
  const Result<RunLock> game_lock = share_game_folder_lock(report.game_folder);
  if (!game_lock.ok()) return Error{std::string(UPDATE_RUNNING_TEXT)};

  // Read here, never saved.
  VerifiedCacheTable cache(build.files);
  if (!options.full) cache.load(data_dir(), report.game_folder);
  const auto start = std::chrono::steady_clock::now();
  CacheRecord learned;
  for (std::size_t i = 0; i < build.files.size(); ++i) {
    const FileEntry& entry = build.files[i];
    const FileVerdict verdict = examine_file(entry, join_path(report.game_folder, entry.path),
                                             cache.listed(i), learned, stop);
    if (stopped()) return Error{std::string(STOPPED_TEXT)};
    report.hashed += verdict.hashed ? 1 : 0;
    report.hashed_bytes += verdict.hashed_bytes;
    if (verdict.state != FileState::Correct || verdict.lacks_execute_bits) {
      report.differences.push_back(FileDifference{entry.path, entry.size, verdict});
    } else if (verdict.hashed) {
      ++report.correct_hashed;
    } else {
      ++report.from_cache;
    }
  }
  report.took = std::chrono::steady_clock::now() - start;
  return report;
}

std::string difference_reason(const FileVerdict& verdict) {
  switch (verdict.state) {
    case FileState::Correct:
      return verdict.lacks_execute_bits ? "lacks its execute bit" : "correct";
    case FileState::Missing:
      return "missing";
    case FileState::NotRegularFile:
      return "not a regular file";
    case FileState::WrongSize:
      return "wrong size";
    case FileState::WrongDigest:
      return "wrong digest";
    case FileState::Unreadable:
      return "unreadable";
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new state is not handled above.
  return "unknown";
}

std::string difference_line(const FileDifference& difference) {
  const FileVerdict& v = difference.verdict;
  const std::string head =
      fmt::format("{}: {}", difference_reason(v), escape_unprintable(difference.path));
  switch (v.state) {
    case FileState::NotRegularFile:
    case FileState::Unreadable:
      return fmt::format("{} ({})", head, escape_unprintable(v.detail));
    case FileState::WrongSize:
      return fmt::format("{} ({} bytes, expected {})", head, v.local_size, difference.listed_size);
    case FileState::WrongDigest:
      return fmt::format("{} ({})", head,
                         v.hashed ? "its SHA-256 is not the manifest's"
                                  : "verified.json records another SHA-256 for it");
    case FileState::Correct:
    case FileState::Missing:
      break;
  }
  return head;
}

}  // namespace ombrel
