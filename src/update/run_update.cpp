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
#include "report/player_sentences.h"
#include "startup/locations.h"
#include "text/utc_time.h"
#include "text/utf8.h"
#include "update/download_pass.h"
#include "update/file_sync.h"
#include "update/game_folder.h"
#include "update/manifest_fetch.h"
#include "update/release_freshness.h"
#include "update/run_lock.h"
#include "update/self_update.h"
#include "update/self_update_notice.h"
#include "update/verified_cache_table.h"

namespace ombrel {

namespace {

// What a run leaves for deciding whether to start over.
struct Attempt {
  std::string manifest_sha256;   // of the manifest it read
  bool download_failed = false;  // it ended in the download pass
};

// The run's client, stopped by the owner's request.
HttpSettings client_settings(const UpdateRequest& request) {
  HttpSettings http = request.http;
  http.stop = request.stop;
  return http;
}

// A refused signature's cause goes to the record as well as to the caller.
ManifestTrust manifest_trust(const UpdateRequest& request) {
  EventSink* const events = request.events.get();
  const auto refused = [events, &request](const std::string& cause) {
    report(events, SignatureRefused{cause});
    if (request.on_signature_refused) request.on_signature_refused(cause);
  };
  return {request.release_keys, refused};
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
                                        escape_unprintable(launcher.version)));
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

// What the steps of one run share, filled in as they go.
struct Run {
  Run(const UpdateRequest& asked, Attempt& record)
      : request(asked),
        attempt(record),
        events(asked.events.get()),
        stop(asked.stop.get()),
        client(client_settings(asked)) {}

  const UpdateRequest& request;
  Attempt& attempt;
  EventSink* const events;
  const StopSignal* const stop;
  HttpClient client;
  PublishedBuild release;
  bool signed_release = false;
  std::int64_t now = 0;                       // the system clock the release was judged by
  std::optional<std::int64_t> accepted_time;  // its release time, once judged
  RunLock lock;                               // the data folder's
  std::string game_folder;
  RunLock game_lock;  // let go of before `lock`
};

// The manifest, its signature checked, and this platform's build in it.
Status fetch_build(Run& run) {
  const auto start = std::chrono::steady_clock::now();
  Result<PublishedBuild> fetched =
      fetch_published_build(run.client, manifest_trust(run.request), &run.attempt.manifest_sha256);
  if (!fetched.ok()) return Error{fetched.error()};
  run.release = std::move(fetched.value());
  const std::vector<FileEntry>& files = run.release.build.files;
  report(run.events,
         ManifestFetched{run.release.version, files.size(), build_total(files), since(start)});
  return Status::success();
}

// Right after the signature: a replayed older release, or one past its expiry, touches nothing,
// not even what the player is shown. The release time read here is the one remembered later.
Status judge_release(Run& run) {
  const PublishedBuild& release = run.release;
  run.signed_release = !run.request.release_keys.empty();
  ReleaseTimes times{release.published, release.expires, run.signed_release, {}};
  run.now = utc_seconds_now();
  if (run.signed_release) {
    const std::optional<FreshnessRefusal> refusal = judge_freshness(
        release.published, release.expires, load_accepted_release_time(data_dir(), run.now),
        run.now, &run.accepted_time);
    if (refusal) {
      times.refusal = refusal->cause;
      report(run.events, times);
      if (run.request.on_release_refused) run.request.on_release_refused(refusal->cause);
      return Error{refusal->message};
    }
  }
  if (run.signed_release || times.published || times.expires) report(run.events, times);
  return Status::success();
}

// Before the build's checks: a release whose build is refused still shows its version and news.
void show_release(Run& run) {
  run.request.state->write([&](LauncherState& s) {
    s.game_version = run.release.version;
    s.patch_notes = std::move(run.release.news);  // nothing reads them from the release again
  });
}

// From here on files are touched: one run at a time per data folder. The release time is
// remembered only now, once the build has passed its checks, and under the lock.
Status take_data_folder(Run& run) {
  Result<RunLock> lock = lock_data_folder(data_dir());
  if (!lock.ok()) return Error{lock.error()};
  run.lock = std::move(lock.value());
  // Never back from here: a later run refuses anything older. A folder where it cannot be
  // written (read-only) keeps no memory, as it keeps no cache.
  if (run.accepted_time) {
    (void)remember_accepted_release_time(data_dir(), *run.accepted_time, run.now);
  }
  return Status::success();
}

enum class AfterSelfUpdate { GoOn, Restarting };

// A new launcher build, when one is listed and wanted, replaces this one before any game file is
// looked at. The restarted launcher starts a run of its own at once, so the data folder's lock is
// let go of just before it starts; when it did not start after all (or died as it started, and
// was ended), this run takes the lock again, which another run may have taken meanwhile.
Result<AfterSelfUpdate> update_launcher(Run& run) {
  const UpdateRequest& request = run.request;
  const std::optional<LauncherBuild>& launcher = run.release.build.launcher;
  if (!request.run_self_update || !launcher.has_value() || launcher->version == LAUNCHER_VERSION ||
      !launcher_build_wanted(*launcher, run.signed_release, request.state, request.launcher_path)) {
    return AfterSelfUpdate::GoOn;
  }
  bool let_go_of_lock = false;
  const auto let_go = [&run, &let_go_of_lock] {
    run.lock.release();
    let_go_of_lock = true;
  };
  if (self_update(run.client, *launcher, request.state, request.launcher_path, let_go, run.events,
                  request.launcher_size_limit,
                  request.launcher_start_bound) == SelfUpdateOutcome::Restarted) {
    request.state->write([](LauncherState& s) { s.phase = Phase::Restarting; });
    report(run.events, RunEnded{RunOutcome::Restarting, {}, {}});
    return AfterSelfUpdate::Restarting;
  }
  if (let_go_of_lock) {
    Result<RunLock> again = lock_data_folder(data_dir());
    if (!again.ok()) return Error{again.error()};
    run.lock = std::move(again.value());
  }
  return AfterSelfUpdate::GoOn;
}

// The game folder, made and locked. After the data folder's lock: whether that one is held
// decides whether the game folder's lock may be done without.
Status take_game_folder(Run& run) {
  Result<std::string> resolved = resolve_game_folder(run.request.chosen_install_folder);
  if (!resolved.ok()) return Error{resolved.error()};
  run.game_folder = std::move(resolved.value());
  report(run.events, GameFolderChosen{run.game_folder});
  if (Status made = create_folders(run.game_folder); !made.ok()) {
    return Error{fmt::format("cannot create {}: {}", run.game_folder, made.error())};
  }
  // The data folder's lock keeps out runs of this data folder only; another account, or a data
  // folder that holds no lock, may name the same game folder.
  Result<RunLock> game_lock = lock_game_folder(run.game_folder, run.lock.held());
  if (!game_lock.ok()) return Error{game_lock.error()};
  run.game_lock = std::move(game_lock.value());
  return Status::success();
}

// The listed files that must be downloaded, by index.
Result<std::vector<std::size_t>> check_game_files(Run& run, VerifiedCacheTable& cache) {
  const std::vector<FileEntry>& files = run.release.build.files;
  const auto start = std::chrono::steady_clock::now();
  CheckCounts counts;
  Result<std::vector<std::size_t>> checked =
      check_files(files, run.game_folder, cache, run.request.state, run.stop, &counts, run.events,
                  run.request.full_check ? CacheTrust::HashEverything : CacheTrust::Trusted);
  if (!checked.ok()) return checked;
  report(run.events, CheckFinished{files.size(), counts.from_cache, counts.hashed,
                                   counts.to_download, counts.hashed_bytes, since(start)});
  return checked;
}

// The cache is saved only once every download has succeeded.
Status download_game_files(Run& run, VerifiedCacheTable& cache,
                           const std::vector<std::size_t>& downloads) {
  const PlatformBuild& build = run.release.build;
  const std::uint64_t total = download_total(build.files, downloads);
  run.request.state->write([&](LauncherState& s) {
    s.downloaded_bytes = 0;
    s.reused_bytes = 0;
    s.total_bytes = total;
    if (!downloads.empty()) s.phase = Phase::Downloading;
  });
  ChunkStore indexes(data_dir());
  if (Status downloaded =
          download_files(build.files, build.store, downloads, run.game_folder, cache,
                         run.request.state, run.client, run.stop, run.events, &indexes);
      !downloaded.ok()) {
    run.attempt.download_failed = true;
    return downloaded;
  }
  cache.save(data_dir(), run.game_folder);
  return Status::success();
}

void report_ready(const Run& run) {
  const std::string game_executable = join_path(run.game_folder, run.release.build.launch);
  const std::string ready = ready_text(run.release.version);
  run.request.state->write([&](LauncherState& s) {
    s.phase = Phase::Ready;
    s.message = ready;
    s.game_executable = game_executable;
  });
  report(run.events, RunEnded{RunOutcome::Ready, ready, game_executable});
}

// The steps in their order; each says where the order matters.
Status run_steps(const UpdateRequest& request, Attempt& attempt) {
  Run run(request, attempt);
  if (Status fetched = fetch_build(run); !fetched.ok()) return fetched;
  if (Status fresh = judge_release(run); !fresh.ok()) return fresh;
  show_release(run);
  if (Status valid = validate_build(run.release.build); !valid.ok()) return valid;
  if (Status locked = take_data_folder(run); !locked.ok()) return locked;
  Result<AfterSelfUpdate> launcher = update_launcher(run);
  if (!launcher.ok()) return Error{launcher.error()};
  if (launcher.value() == AfterSelfUpdate::Restarting) return Status::success();
  if (Status taken = take_game_folder(run); !taken.ok()) return taken;

  VerifiedCacheTable cache(run.release.build.files);
  cache.load(data_dir(), run.game_folder);
  Result<std::vector<std::size_t>> downloads = check_game_files(run, cache);
  if (!downloads.ok()) return Error{downloads.error()};
  if (Status downloaded = download_game_files(run, cache, downloads.value()); !downloaded.ok()) {
    return downloaded;
  }
  // A run asked to stop ends stopped, even when nothing was left to cut short.
  if (run.stop != nullptr && run.stop->requested()) return Error{std::string(STOPPED_TEXT)};
  report_ready(run);
  return Status::success();
}

// Whether the server's manifest is no longer the one with `read_sha256`. A manifest that cannot
// be fetched now tells nothing: the run's own failure stands.
bool release_changed(const UpdateRequest& request, const std::string& read_sha256) {
  if (read_sha256.empty()) return false;
  HttpClient client(client_settings(request));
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
