#include "update/download_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "chunks/chunk_index.h"
#include "common/file.h"
#include "common/paths.h"
#include "net/addresses.h"
#include "release/game_paths.h"
#include "report/player_sentences.h"
#include "startup/locations.h"
#include "text/ascii.h"
#include "update/chunk_index_fetch.h"
#include "update/download.h"
#include "update/download_batch.h"
#include "update/index_prefetch.h"
#include "update/installed_files.h"
#include "update/local_copy.h"
#include "update/obstacles.h"
#include "update/patch.h"
#include "update/stored_chunks.h"

namespace ombrel {

namespace {

using Clock = std::chrono::steady_clock;

// The indexes read together in one window list at most this many bytes between them (one index
// may list more, alone): their tables, 46 bytes a chunk against 36 listed, stay near 10 MiB
// however many transfers are allowed.
constexpr std::uint64_t WINDOW_INDEX_BYTES = 8 << 20;

// What a file with an index could take chunks from: its older copy or its `.part` (patched on
// its own), or only other installed files (its index read with others', to learn whether they
// hold any of it). Every other file is a plain download, several at once.
enum class PatchBasis { None, OwnCopy, Installed };

PatchBasis patch_basis_of(const FileEntry& entry, const std::string& local_path,
                          const std::string& temp_path, const InstalledChunks* installed) {
  if (!entry.chunks) return PatchBasis::None;
  const auto usable = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  };
  if (usable(local_path) || usable(temp_path)) return PatchBasis::OwnCopy;
  if (installed != nullptr && installed->any()) return PatchBasis::Installed;
  return PatchBasis::None;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

bool stop_requested(const StopSignal* stop) {
  return stop != nullptr && stop->requested();
}

// One download pass: its steps in the order they run (see run()), and what they share.
class DownloadPass {
 public:
  DownloadPass(const std::vector<FileEntry>& files, const std::optional<std::string>& store,
               const std::string& game_folder, VerifiedCacheTable& cache, const StateHandle& state,
               HttpClient& client, const StopSignal* stop, EventSink* events, ChunkStore* indexes)
      : files_(files),
        store_(store),
        game_folder_(game_folder),
        cache_(cache),
        state_(state),
        client_(client),
        stop_(stop),
        events_(events),
        indexes_(indexes),
        installed_(game_folder, cache) {
    if (indexes != nullptr) stored_.emplace(installed_, *indexes);
  }

  Status run(const std::vector<std::size_t>& downloads) {
    const auto started = Clock::now();
    // Copies first: a file the release moves or copies is built from its installed copy before
    // the downloads replace anything it could come from.
    if (Status copied = copy_from_installed(downloads); !copied.ok()) return copied;
    if (Status learned = learn_missing_indexes(downloads); !learned.ok()) return learned;
    if (Status fetched = fetch_remote(); !fetched.ok()) return fetched;
    report(events_, DownloadsFinished{figures_.files, figures_.bytes, Clock::now() - started,
                                      figures_.most_in_flight, joined(figures_.http_versions)});
    if (indexes_ != nullptr) {
      note_contents();
      (void)indexes_->prune([this](std::string_view sha256) { return still_needed(sha256); });
    }
    return Status::success();
  }

 private:
  [[nodiscard]] std::string local_path_of(const FileEntry& entry) const {
    return join_path(game_folder_, entry.path);
  }
  [[nodiscard]] bool stopped() const { return stop_requested(stop_); }
  [[nodiscard]] static Error stop_error() { return Error{std::string(STOPPED_TEXT)}; }

  // Step 1: every file an installed file holds, from it; the others, and the copies that did not
  // come out as the file, are left in `remote_`.
  Status copy_from_installed(const std::vector<std::size_t>& downloads) {
    for (const std::size_t index : downloads) {
      if (stopped()) return stop_error();
      Result<bool> copied = copy_one(index);
      if (!copied.ok()) return Error{copied.error()};
      if (!copied.value()) remote_.push_back(static_cast<std::uint32_t>(index));
    }
    return Status::success();
  }

  // Step 2: the indexes the store lacks of this release's files already in place (installed by an
  // earlier launcher, or found correct by hashing), fetched once, several at once, when a file
  // to fetch has an index their chunks could serve. One that cannot be had only costs bytes.
  Status learn_missing_indexes(const std::vector<std::size_t>& downloads) {
    if (indexes_ == nullptr ||
        std::none_of(remote_.begin(), remote_.end(),
                     [this](std::uint32_t index) { return files_[index].chunks.has_value(); })) {
      return Status::success();
    }
    std::vector<bool> downloading(files_.size(), false);
    for (const std::size_t index : downloads) downloading[index] = true;
    std::vector<std::size_t> lacking;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const FileEntry& entry = files_[i];
      if (!downloading[i] && entry.chunks && entry.size > 0 && !indexes_->has(entry.sha256)) {
        lacking.push_back(i);
      }
    }
    for (std::size_t from = 0; from < lacking.size();) {
      if (stopped()) return stop_error();
      // A window as run_window's: as many as the transfers in flight, within its bytes.
      std::size_t to = from;
      std::uint64_t listed = 0;
      while (to < lacking.size() && to - from < window_size() &&
             (to == from || listed + files_[lacking[to]].chunks->size <= WINDOW_INDEX_BYTES)) {
        listed += files_[lacking[to++]].chunks->size;
      }
      std::vector<ChunkIndex> read(to - from);
      std::vector<ChunkListSink> sinks;
      sinks.reserve(read.size());
      std::vector<ChunkIndexRequest> requests;
      for (std::size_t k = 0; k < read.size(); ++k) {
        const FileEntry& entry = files_[lacking[from + k]];
        read[k].file_size = entry.size;
        sinks.emplace_back(read[k]);
        requests.push_back({{base_url() + chunk_index_path(entry.chunks->sha256),
                             entry.chunks->sha256, entry.chunks->size},
                            entry.size,
                            &sinks.back()});
      }
      const std::vector<Status> fetched = fetch_chunk_indexes(client_, requests);
      if (stopped()) return stop_error();
      for (std::size_t k = 0; k < read.size(); ++k) {
        if (fetched[k].ok()) keep_index(files_[lacking[from + k]], read[k]);
      }
      from = to;
    }
    if (!lacking.empty()) stored_.emplace(installed_, *indexes_);  // sees the new entries
    return Status::success();
  }

  // Builds the file from an installed file with its bytes, if there is one. False when there is
  // none, or the copy did not come out as the file (logged): it is to be downloaded.
  Result<bool> copy_one(std::size_t index) {
    const FileEntry& entry = files_[index];
    const std::optional<InstalledFiles::File> source =
        entry.size > 0 ? installed_.holding(entry.sha256, entry.path) : std::nullopt;
    if (!source) return false;
    const auto started = Clock::now();
    const std::string local_path = local_path_of(entry);
    show(entry);
    if (Status ready = prepare(entry, local_path); !ready.ok()) return Error{ready.error()};
    const DownloadTarget target{
        {}, download_temp_path(local_path), local_path, entry.sha256, entry.size};
    std::uint64_t counted = 0;
    const LocalCopyOutcome copied = copy_local_file(
        installed_.full_path(source->path), target,
        [&](std::uint64_t n) {
          counted += n;
          // In place, and reused rather than received: the rate leaves it out.
          state_->write([n](LauncherState& s) {
            s.downloaded_bytes += n;
            s.reused_bytes += n;
          });
        },
        stop_);
    if (!copied.status.ok()) {
      if (stopped()) return stop_error();
      state_->write([counted](LauncherState& s) {
        s.downloaded_bytes -= std::min(counted, s.downloaded_bytes);
        s.reused_bytes -= std::min(counted, s.reused_bytes);
      });
      report(events_, CopyGaveWay{entry.path, source->path, copied.status.error()});
      return false;
    }
    if (Status placed = place(index, local_path); !placed.ok()) return Error{placed.error()};
    report(events_,
           FileCopied{entry.path, source->path, entry.size, copied.cloned, Clock::now() - started});
    return true;
  }

  // Step 3: the files of `remote_` over the network, in order: plain downloads gathered into
  // batches, a file with its own older copy or `.part` patched alone, and the files only other
  // installed files could help read in windows (run_window).
  Status fetch_remote() {
    for (std::uint32_t at = 0; at < remote_.size(); ++at) {
      if (stopped()) return stop_error();
      const FileEntry& entry = files_[remote_[at]];
      const std::string local_path = local_path_of(entry);
      switch (
          patch_basis_of(entry, local_path, download_temp_path(local_path), chunks_elsewhere())) {
        case PatchBasis::None:
          batch_.push_back(at);
          break;
        case PatchBasis::Installed:
          if (!window_.empty() && window_bytes_ + entry.chunks->size > WINDOW_INDEX_BYTES) {
            if (Status done = run_window(); !done.ok()) return done;
          }
          window_.push_back(at);
          window_bytes_ += entry.chunks->size;
          if (window_.size() < window_size()) break;
          if (Status done = run_window(); !done.ok()) return done;
          break;
        case PatchBasis::OwnCopy:
          if (Status done = run_window(); !done.ok()) return done;
          if (Status done = run_batch(); !done.ok()) return done;
          if (Status done = patch_one(remote_[at], nullptr); !done.ok()) return done;
          break;
      }
    }
    if (Status done = run_window(); !done.ok()) return done;
    return run_batch();
  }

  [[nodiscard]] InstalledChunks* chunks_elsewhere() { return stored_ ? &*stored_ : nullptr; }
  [[nodiscard]] std::size_t window_size() const {
    return std::max<std::size_t>(1, client_.settings().parallel_transfers);
  }

  // The plain downloads gathered since the last patch (places in `remote_`), all in flight
  // together, started in order.
  Status run_batch() {
    if (batch_.empty()) return Status::success();
    std::sort(batch_.begin(), batch_.end());
    const auto file_of = [&](std::size_t j) { return remote_[batch_[j]]; };
    const auto target_of = [&](std::size_t j) {
      const FileEntry& entry = files_[file_of(j)];
      const std::string local = local_path_of(entry);
      DownloadTarget target{file_url(store_, entry.path, entry.sha256), download_temp_path(local),
                            local, entry.sha256, entry.size};
      if (indexes_ != nullptr && entry.chunks) target.chunk_index_sha256 = entry.chunks->sha256;
      return target;
    };
    BatchHooks hooks;
    hooks.prepare = [&](std::size_t j) {
      const FileEntry& entry = files_[file_of(j)];
      return prepare(entry, local_path_of(entry));
    };
    hooks.written = [this](std::size_t, std::uint64_t n) {
      state_->write([n](LauncherState& s) { s.downloaded_bytes += n; });
    };
    hooks.earliest_in_flight = [&](std::size_t j) { show(files_[file_of(j)]); };
    hooks.indexed = [&](std::size_t j, ChunkIndex&& index) {
      keep_index(files_[file_of(j)], index);
    };
    hooks.verified = [&](std::size_t j, std::uint64_t bytes, Seconds took) -> Status {
      const FileEntry& entry = files_[file_of(j)];
      if (Status placed = place(file_of(j), local_path_of(entry)); !placed.ok()) return placed;
      report(events_, FileDownloaded{entry.path, bytes, took});
      return Status::success();
    };
    Status done = download_batch(client_, batch_.size(), target_of, hooks, figures_);
    batch_.clear();
    return done;
  }

  // New files only other installed files could lend chunks to (places in `remote_`): their
  // indexes are read together, as many as the transfers in flight, so no more are held at once.
  // Those with chunks to copy are patched at once, before the batch replaces any file they take
  // chunks from; the others, and those whose index could not be had, join the batch.
  Status run_window() {
    if (window_.empty()) return Status::success();
    show(files_[remote_[window_.front()]]);
    std::vector<IndexWanted> wanted;
    wanted.reserve(window_.size());
    for (const std::uint32_t at : window_) {
      const FileEntry& entry = files_[remote_[at]];
      wanted.push_back({{base_url() + chunk_index_path(entry.chunks->sha256), entry.chunks->sha256,
                         entry.chunks->size},
                        entry.size,
                        local_path_of(entry)});
    }
    std::vector<PrefetchedIndex> read = prefetch_indexes(client_, wanted, *chunks_elsewhere());
    if (stopped()) return stop_error();
    for (std::size_t k = 0; k < window_.size(); ++k) {
      const FileEntry& entry = files_[remote_[window_[k]]];
      if (!read[k].failed.empty()) report(events_, PatchFellBack{entry.path, read[k].failed});
      if (!read[k].offered) batch_.push_back(window_[k]);
    }
    for (std::size_t k = 0; k < window_.size(); ++k) {
      if (!read[k].offered) continue;
      if (stopped()) return stop_error();
      if (Status done = patch_one(remote_[window_[k]], &*read[k].offered); !done.ok()) return done;
      read[k].offered.reset();
    }
    window_.clear();
    window_bytes_ = 0;
    return Status::success();
  }

  // One file patched on its own, its index fetched now, or read ahead with others' (`read`).
  Status patch_one(std::size_t index, OfferedIndex* read) {
    const FileEntry& entry = files_[index];
    const std::string local_path = local_path_of(entry);
    const auto started = Clock::now();
    std::uint64_t file_bytes = 0;
    std::uint64_t file_reused = 0;
    const ByteCountCallback count_bytes = [this, &file_bytes](std::uint64_t n) {
      file_bytes += n;
      state_->write([n](LauncherState& s) { s.downloaded_bytes += n; });
    };
    // Copied from local files: in place, but not over the link, so the rate leaves them out.
    const ByteCountCallback count_reused = [this, &file_reused](std::uint64_t n) {
      file_reused += n;
      state_->write([n](LauncherState& s) { s.reused_bytes += n; });
    };
    // A patch that gave way: its bytes count again as the whole file arrives.
    const ByteCountCallback withdraw_bytes = [this, &file_bytes, &file_reused](std::uint64_t n) {
      file_bytes -= std::min(n, file_bytes);
      const std::uint64_t reused = std::exchange(file_reused, 0);
      state_->write([n, reused](LauncherState& s) {
        s.downloaded_bytes -= std::min(n, s.downloaded_bytes);
        s.reused_bytes -= std::min(reused, s.reused_bytes);
      });
    };
    show(entry);
    if (Status ready = prepare(entry, local_path); !ready.ok()) return ready;
    const DownloadTarget target{file_url(store_, entry.path, entry.sha256),
                                download_temp_path(local_path), local_path, entry.sha256,
                                entry.size};
    PatchOutcome got;
    if (read != nullptr) {
      got = download_patched(client_, target, *read, count_bytes, withdraw_bytes, count_reused);
    } else {
      const ChunkIndexSource source{base_url() + chunk_index_path(entry.chunks->sha256),
                                    entry.chunks->sha256, entry.chunks->size};
      got = download_patched(client_, target, source, count_bytes, withdraw_bytes, count_reused,
                             chunks_elsewhere());
    }
    if (!got.fell_back.empty()) report(events_, PatchFellBack{entry.path, got.fell_back});
    if (!got.status.ok()) return got.status;
    if (Status placed = place(index, local_path); !placed.ok()) return placed;
    if (got.index) keep_index(entry, *got.index);
    ++figures_.files;
    figures_.bytes += file_bytes;
    figures_.most_in_flight = std::max<std::size_t>(figures_.most_in_flight, 1);
    const auto took = Clock::now() - started;
    if (got.patched) {
      report(events_, FilePatched{entry.path, got.fetched_bytes, got.requests, got.reused_bytes,
                                  took, std::move(got.reused_from)});
    } else {
      report(events_, FileDownloaded{entry.path, file_bytes, took});
    }
    return Status::success();
  }

  void show(const FileEntry& entry) {
    state_->write([&](LauncherState& s) { s.message = downloading_text(entry.path); });
  }

  // Makes room for the file and its folder.
  Status prepare(const FileEntry& entry, const std::string& local_path) {
    if (Status cleared = make_way(game_folder_, entry.path, cache_); !cleared.ok()) return cleared;
    const std::string folder = parent_path(local_path);
    if (Status made = create_folders(folder); !made.ok()) {
      return Error{fmt::format("cannot create {}: {}", folder, made.error())};
    }
    return Status::success();
  }

  // The verified temporary file takes the file's place.
  Status place(std::size_t index, const std::string& local_path) {
    const FileEntry& entry = files_[index];
    if (Status moved = move_into_place(download_temp_path(local_path), local_path); !moved.ok()) {
      return Error{fmt::format("cannot replace {}: {}", local_path, moved.error())};
    }
    if (entry.exec) make_executable(local_path);
    cache_.set_listed(index, CacheRecord{entry.size, modified_seconds(local_path), entry.sha256});
    return Status::success();
  }

  // A stored index is worth keeping while a file of the release or a file still on disk has its
  // content (looked at when first asked, and again after the pass). Only the contents that can
  // have an entry are noted: the files with an index, a few among many small ones.
  void note_contents() {
    contents_.clear();
    for (const FileEntry& entry : files_) {
      if (entry.chunks) contents_.insert(ascii_lower(entry.sha256));
    }
    for (const InstalledFiles::File& file : installed_.files()) {
      const std::string sha256 = file.sha256_hex();
      if (indexes_->has(sha256) && installed_.vouches(file)) contents_.insert(sha256);
    }
    noted_ = true;
  }
  bool still_needed(std::string_view sha256) {
    if (!noted_) note_contents();
    return contents_.count(ascii_lower(sha256)) != 0;
  }
  void keep_index(const FileEntry& entry, const ChunkIndex& index) {
    if (indexes_ == nullptr) return;
    // A store that refuses only costs a later patch its bytes; the run goes on.
    (void)indexes_->put(entry.sha256, index,
                        [this](std::string_view sha256) { return still_needed(sha256); });
  }

  const std::vector<FileEntry>& files_;
  const std::optional<std::string>& store_;
  const std::string& game_folder_;
  VerifiedCacheTable& cache_;
  const StateHandle& state_;
  HttpClient& client_;
  const StopSignal* stop_;
  EventSink* events_;
  ChunkStore* indexes_;
  InstalledFiles installed_;
  std::optional<StoredChunks> stored_;
  std::unordered_set<std::string> contents_;
  bool noted_ = false;
  BatchFigures figures_;
  // Indices into `files_`: the files left for the network, in the pass's order.
  // (32 bits: a manifest lists at most a million files, and a pass of 100,000 small files keeps
  // these lists beside the caller's.)
  std::vector<std::uint32_t> remote_;
  // Places in `remote_`: the plain downloads gathered for the next batch, and the files whose
  // indexes are read together next.
  std::vector<std::uint32_t> batch_;
  std::vector<std::uint32_t> window_;
  std::uint64_t window_bytes_ = 0;  // the sizes the manifest lists for the window's indexes
};

}  // namespace

Status download_files(const std::vector<FileEntry>& files, const std::optional<std::string>& store,
                      const std::vector<std::size_t>& downloads, const std::string& game_folder,
                      VerifiedCacheTable& cache, const StateHandle& state, HttpClient& client,
                      const StopSignal* stop, EventSink* events, ChunkStore* indexes) {
  if (downloads.empty()) return Status::success();
  DownloadPass pass(files, store, game_folder, cache, state, client, stop, events, indexes);
  return pass.run(downloads);
}

}  // namespace ombrel
