#include "update/run_update.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "common/file.h"
#include "common/paths.h"
#include "common/product.h"
#include "formats/local_state.h"
#include "formats/manifest.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "release/release_check.h"
#include "report/events.h"
#include "report/os_description.h"
#include "startup/locations.h"
#include "text/utc_time.h"
#include "text/utf8.h"
#include "update/file_sync.h"
#include "update/game_folder.h"
#include "update/manifest_fetch.h"
#include "update/release_cache.h"
#include "update/release_freshness.h"
#include "update/run_lock.h"
#include "update/self_update.h"
#include "update/self_update_notice.h"

namespace ombrel {

namespace {

// What a run leaves for deciding whether to start over.
struct Attempt {
  std::string manifest_sha256;   // of the manifest it read
  bool download_failed = false;  // it ended in the download pass
};

// A refused signature's cause goes to the record as well as to the caller.
Result<Manifest> fetch_manifest(HttpClient& client, const UpdateRequest& request,
                                std::string& sha256) {
  EventSink* const events = request.events.get();
  const auto refused = [events, &request](const std::string& cause) {
    report(events, SignatureRefused{cause});
    if (request.on_signature_refused) request.on_signature_refused(cause);
  };
  return fetch_release_manifest(client, {request.release_keys, refused}, &sha256);
}

// Sizes come from the server; a sum past 64 bits stops at the largest value.
std::uint64_t add_size(std::uint64_t total, std::uint64_t size) {
  return size > std::numeric_limits<std::uint64_t>::max() - total
             ? std::numeric_limits<std::uint64_t>::max()
             : total + size;
}

std::uint64_t download_total(const std::vector<FileEntry>& files,
                             const std::vector<std::size_t>& downloads) {
  std::uint64_t total = 0;
  for (const std::size_t index : downloads) total = add_size(total, files[index].size);
  return total;
}

// The listed size of the whole build, for the record.
std::uint64_t build_total(const std::vector<FileEntry>& files) {
  std::uint64_t total = 0;
  for (const FileEntry& entry : files) total = add_size(total, entry.size);
  return total;
}

// With release keys, only a newer launcher build: a replayed older manifest must not bring back a
// launcher from before the keys (which checks nothing) or from before a key change.
bool launcher_build_wanted(const LauncherBuild& launcher, bool signed_release,
                           const StateHandle& state,
                           const std::optional<std::string>& launcher_path) {
  if (!signed_release) return true;
  const std::optional<bool> newer = is_newer_version(launcher.version, LAUNCHER_VERSION);
  if (newer.has_value()) return *newer;
  Result<std::string> own = launcher_path ? Result<std::string>(*launcher_path) : executable_path();
  const std::string notice =
      skipped_update_notice(own.ok() ? own.value() : std::string(),
                            fmt::format("version {} is not a release number (digits and dots)",
                                        printable_name(launcher.version)));
  state->write([&](LauncherState& s) { s.notice = notice; });
  return false;
}

Seconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

RunStarted run_started(const UpdateRequest& request) {
  std::string program = request.launcher_path.value_or("");
  if (!request.launcher_path) {
    Result<std::string> own = executable_path();
    program = own.ok() ? own.value() : "(unknown program)";
  }
  return RunStarted{std::move(program),
                    std::string(LAUNCHER_VERSION),
                    std::string(PLATFORM_KEY),
                    os_description(),
                    base_url(),
                    data_dir()};
}

Status run_steps(const UpdateRequest& request, Attempt& attempt) {
  EventSink* const events = request.events.get();
  const StateHandle& state = request.state;
  HttpSettings http = request.http;
  http.stop = request.stop;
  HttpClient client(std::move(http));
  const StopSignal* stop = request.stop.get();

  const auto fetch_start = std::chrono::steady_clock::now();
  Result<Manifest> fetched = fetch_manifest(client, request, attempt.manifest_sha256);
  if (!fetched.ok()) return Error{fetched.error()};
  Manifest& manifest = fetched.value();
  const Seconds fetch_time = since(fetch_start);

  const auto platform = manifest.platforms.find(std::string(PLATFORM_KEY));
  if (platform == manifest.platforms.end()) {
    return Error{fmt::format("No game build for {} yet.", PLATFORM_KEY)};
  }
  const PlatformBuild build = std::move(platform->second);
  report(events, ManifestFetched{manifest.version, build.files.size(), build_total(build.files),
                                 fetch_time});
  // Right after the signature: a replayed older release, or one past its expiry, touches nothing.
  const bool signed_release = !request.release_keys.empty();
  ReleaseTimes times{manifest.published, manifest.expires, signed_release, {}};
  std::optional<std::int64_t> accepted_time;
  const std::int64_t now = utc_seconds_now();
  if (signed_release) {
    const std::optional<FreshnessRefusal> refusal =
        judge_freshness(manifest, load_accepted_release_time(data_dir(), now), now);
    if (refusal) {
      times.refusal = refusal->cause;
      report(events, times);
      if (request.on_release_refused) request.on_release_refused(refusal->cause);
      return Error{refusal->message};
    }
    if (manifest.published) accepted_time = parse_utc_time(*manifest.published);
  }
  if (signed_release || times.published || times.expires) report(events, times);

  state->write([&](LauncherState& s) {
    s.game_version = manifest.version;
    s.patch_notes = std::move(manifest.news);  // may be megabytes: not copied under the lock
  });
  if (Status valid = validate_build(build); !valid.ok()) return valid;

  // From here on files are touched: one run at a time per data folder.
  Result<RunLock> lock = lock_data_folder(data_dir());
  if (!lock.ok()) return Error{lock.error()};
  // Never back from here: a later run refuses anything older. A folder where it cannot be
  // written (read-only) keeps no memory, as it keeps no cache.
  if (accepted_time) (void)remember_accepted_release_time(data_dir(), *accepted_time, now);

  if (request.run_self_update && build.launcher.has_value() &&
      build.launcher->version != LAUNCHER_VERSION &&
      launcher_build_wanted(*build.launcher, signed_release, state, request.launcher_path)) {
    // The restarted launcher starts a run of its own at once: the folder must be free for it.
    bool let_go_of_lock = false;
    const auto let_go = [&] {
      lock.value().release();
      let_go_of_lock = true;
    };
    if (self_update(client, *build.launcher, state, request.launcher_path, let_go, events,
                    request.launcher_size_limit,
                    request.launcher_start_bound) == SelfUpdateOutcome::Restarted) {
      state->write([](LauncherState& s) { s.phase = Phase::Restarting; });
      report(events, RunEnded{RunOutcome::Restarting, {}, {}});
      return Status::success();
    }
    // The new build did not start after all (or died as it started, and was ended); another run
    // may have taken the folder meanwhile.
    if (let_go_of_lock) {
      lock = lock_data_folder(data_dir());
      if (!lock.ok()) return Error{lock.error()};
    }
  }

  Result<std::string> resolved = resolve_game_folder(request.chosen_install_folder);
  if (!resolved.ok()) return Error{resolved.error()};
  const std::string& game_folder = resolved.value();
  report(events, GameFolderChosen{game_folder});
  if (Status made = create_folders(game_folder); !made.ok()) {
    return Error{fmt::format("cannot create {}: {}", game_folder, made.error())};
  }
  // The data folder's lock keeps out runs of this data folder only; another account, or a data
  // folder that holds no lock, may name the same game folder.
  Result<RunLock> game_lock = lock_game_folder(game_folder, lock.value().held());
  if (!game_lock.ok()) return Error{game_lock.error()};

  ReleaseCache cache(build.files);
  cache.load(data_dir(), game_folder);
  const auto check_start = std::chrono::steady_clock::now();
  CheckCounts counts;
  Result<std::vector<std::size_t>> checked =
      check_files(build.files, game_folder, cache, state, stop, &counts, events,
                  request.full_check ? CacheTrust::HashEverything : CacheTrust::Trusted);
  if (!checked.ok()) return Error{checked.error()};
  const std::vector<std::size_t>& downloads = checked.value();
  report(events, CheckFinished{build.files.size(), counts.from_cache, counts.hashed,
                               counts.to_download, counts.hashed_bytes, since(check_start)});

  const std::uint64_t total = download_total(build.files, downloads);
  state->write([&](LauncherState& s) {
    s.downloaded_bytes = 0;
    s.reused_bytes = 0;
    s.total_bytes = total;
    if (!downloads.empty()) s.phase = Phase::Downloading;
  });

  if (Status downloaded = download_files(build.files, build.store, downloads, game_folder, cache,
                                         state, client, stop, events);
      !downloaded.ok()) {
    attempt.download_failed = true;
    return downloaded;
  }
  cache.save(data_dir(), game_folder);
  // A run asked to stop ends stopped, even when nothing was left to cut short.
  if (stop != nullptr && stop->requested()) return Error{std::string(STOPPED_TEXT)};

  const std::string game_executable = join_path(game_folder, build.launch);
  const std::string ready = fmt::format("{} {} is ready.", PRODUCT_NAME, manifest.version);
  state->write([&](LauncherState& s) {
    s.phase = Phase::Ready;
    s.message = ready;
    s.game_executable = game_executable;
  });
  report(events, RunEnded{RunOutcome::Ready, ready, game_executable});
  return Status::success();
}

// Whether the server's manifest is no longer the one with `read_sha256`. A manifest that cannot
// be fetched now tells nothing: the run's own failure stands.
bool release_changed(const UpdateRequest& request, const std::string& read_sha256) {
  if (read_sha256.empty()) return false;
  HttpSettings http = request.http;
  http.stop = request.stop;
  HttpClient client(std::move(http));
  const Result<std::string> now = fetch_manifest_digest(client);
  return now.ok() && now.value() != read_sha256;
}

}  // namespace

// The run's steps, framed by its start and, when it fails, its end for the record. A studio that
// uploads a release while the run downloads can replace a file under it (releases served by path)
// or take one away: when the download pass fails and the manifest has changed meanwhile, the
// steps run once more with the new manifest instead of blaming the player's disk.
Status run_update(const UpdateRequest& request) {
  EventSink* const events = request.events.get();
  if (events != nullptr) events->report(run_started(request));
  Attempt attempt;
  Status result = run_steps(request, attempt);
  const bool stopped_early = request.stop && request.stop->requested();
  if (!result.ok() && attempt.download_failed && !stopped_early &&
      release_changed(request, attempt.manifest_sha256)) {
    report(events, ReleaseChanged{result.error()});
    request.state->write([](LauncherState& s) {
      s.phase = Phase::Checking;
      s.downloaded_bytes = 0;
      s.reused_bytes = 0;
      s.total_bytes = 0;
    });
    Attempt again;
    result = run_steps(request, again);
  }
  if (!result.ok()) {
    const bool stopped = request.stop && request.stop->requested();
    report(events, stopped ? RunEnded{RunOutcome::Stopped, {}, {}}
                           : RunEnded{RunOutcome::Failed, result.error(), {}});
  }
  return result;
}

}  // namespace ombrel
