#include "update/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "chunks/chunk_index.h"
#include "common/file.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "net/addresses.h"
#include "release/game_paths.h"
#include "report/player_sentences.h"
#include "startup/locations.h"
#include "text/ascii.h"
#include "update/download.h"
#include "update/download_batch.h"
#include "update/index_prefetch.h"
#include "update/installed_files.h"
#include "update/local_copy.h"
#include "update/obstacles.h"
#include "update/patch.h"
#include "update/stat_ahead.h"
#include "update/stored_chunks.h"

namespace ombrel {

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The verdict on one file from its metadata; `hash` reads its content, called only when the
// cache cannot vouch for it.
template <typename Hash>
FileVerdict judge(const FileEntry& entry, const FileMetadata& metadata,
                  const std::optional<CacheRecordView>& known, CacheRecord& learned,
                  const Hash& hash) {
  FileVerdict verdict;
  if (metadata.error != 0) {
    const int error = metadata.error;
    verdict.state = error == ENOENT || error == ENOTDIR || error == FileMetadata::FOLDER_UNUSABLE
                        ? FileState::Missing
                        : FileState::Unreadable;
    if (error != FileMetadata::FOLDER_UNUSABLE) verdict.detail = system_error_text(error);
    return verdict;
  }
  if (!S_ISREG(metadata.mode)) {
    verdict.state = FileState::NotRegularFile;
    verdict.detail = kind_of(metadata.mode);
    return verdict;
  }
  verdict.local_size = metadata.size;
  if (verdict.local_size != entry.size) {
    verdict.state = FileState::WrongSize;
    return verdict;
  }
  bool matches = false;
  if (known && known->size == entry.size && known->modified == metadata.modified) {
    matches = digests_match(known->sha256, entry.sha256);
  } else {
    verdict.hashed = true;
    Result<FileDigest> digest = hash();
    if (!digest.ok()) {
      verdict.state = FileState::Unreadable;
      verdict.detail = digest.error();
      return verdict;
    }
    verdict.hashed_bytes = digest->size;
    matches = digests_match(digest->sha256, entry.sha256);
    learned = CacheRecord{entry.size, metadata.modified, std::move(digest->sha256)};
  }
  verdict.state = matches ? FileState::Correct : FileState::WrongDigest;
  constexpr mode_t EXECUTE_BITS = S_IXUSR | S_IXGRP | S_IXOTH;
  verdict.lacks_execute_bits =
      matches && entry.exec && (metadata.mode & EXECUTE_BITS) != EXECUTE_BITS;
  return verdict;
}

Result<FileDigest> hash_file_at(int folder, const std::string& name, const StopSignal* stop) {
  Result<UniqueFd> opened = open_regular_file_at(folder, name);
  if (!opened.ok()) return Error{opened.error()};
  return sha256_of(opened.value().get(), stop);
}

bool stop_requested(const StopSignal* stop) {
  return stop != nullptr && stop->requested();
}

}  // namespace

// Hashes the local copy only when the cache cannot vouch for it. Only a regular file can be the
// file: a link, a FIFO, a device or a folder at its name is replaced.
FileVerdict examine_file(const FileEntry& entry, const std::string& local_path,
                         const std::optional<CacheRecordView>& known, CacheRecord& learned,
                         const StopSignal* stop) {
  return judge(entry, metadata_at(AT_FDCWD, local_path.c_str()), known, learned,
               [&] { return hash_file_at(AT_FDCWD, local_path, stop); });
}

Result<std::vector<std::size_t>> check_files(const std::vector<FileEntry>& files,
                                             const std::string& game_folder,
                                             VerifiedCacheTable& cache, const StateHandle& state,
                                             const StopSignal* stop, CheckCounts* counts,
                                             EventSink* events, CacheTrust trust) {
  std::vector<std::size_t> downloads;
  StatAhead metadata(files, game_folder);
  // Opened only for a file that is read or changed: most are judged by their metadata alone.
  FolderCursor folders(game_folder);
  const std::size_t count = files.size();
  std::string message;
  std::string name;
  CacheRecord learned;
  for (std::size_t i = 0; i < count; ++i) {
    if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
    write_checking_text(message, i + 1, count);
    state->write([&](LauncherState& s) { s.message.assign(message); });
    const auto folder_and_name = [&] {
      std::string_view name_view;
      const int folder = folders.folder_of(files[i].path, name_view);
      name.assign(name_view);
      return folder;
    };
    const std::optional<CacheRecordView> known =
        trust == CacheTrust::Trusted ? cache.listed(i) : std::nullopt;
    const FileVerdict verdict =
        judge(files[i], metadata.at(i), known, learned, [&]() -> Result<FileDigest> {
          const int folder = folder_and_name();
          if (folder < 0) return Error{"its folder cannot be opened"};
          return hash_file_at(folder, name, stop);
        });
    // A hash cut short says nothing about the file: record and act on none of it.
    if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
    if (verdict.hashed) cache.set_listed(i, std::move(learned));
    // The right bytes without the execute bits cannot be started: give them back, no download;
    // where that is refused, a download puts a file of the run's own in its place.
    bool download = verdict.state != FileState::Correct;
    if (verdict.lacks_execute_bits) {
      const int folder = folder_and_name();
      download = folder < 0 || ::fchmodat(folder, name.c_str(), 0755, 0) != 0;
      if (!download) report(events, ExecuteBitsRestored{files[i].path});
    }
    if (download) downloads.push_back(i);
    if (counts != nullptr) {
      counts->hashed += verdict.hashed ? 1 : 0;
      counts->from_cache += !download && !verdict.hashed ? 1 : 0;
      counts->to_download += download ? 1 : 0;
      counts->hashed_bytes += verdict.hashed_bytes;
    }
  }
  return downloads;
}

namespace {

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

}  // namespace

Status download_files(const std::vector<FileEntry>& files, const std::optional<std::string>& store,
                      const std::vector<std::size_t>& downloads, const std::string& game_folder,
                      VerifiedCacheTable& cache, const StateHandle& state, HttpClient& client,
                      const StopSignal* stop, EventSink* events, ChunkStore* indexes) {
  const auto pass_started = std::chrono::steady_clock::now();
  if (downloads.empty()) return Status::success();
  InstalledFiles installed(game_folder, cache);
  std::optional<StoredChunks> stored;
  if (indexes != nullptr) stored.emplace(installed, *indexes);
  // A stored index is worth keeping while a file of the release or a file still on disk has its
  // content (looked at when first asked, and again after the pass).
  std::unordered_set<std::string> contents;
  const auto note_contents = [&] {
    contents.clear();
    for (const FileEntry& entry : files) contents.insert(ascii_lower(entry.sha256));
    for (const InstalledFiles::File& file : installed.files()) {
      if (installed.vouches(file)) contents.insert(file.sha256);
    }
  };
  const auto still_needed = [&](std::string_view sha256) {
    if (contents.empty()) note_contents();
    return contents.count(ascii_lower(sha256)) != 0;
  };
  const auto keep_index = [&](const FileEntry& entry, const ChunkIndex& index) {
    if (indexes == nullptr) return;
    // A store that refuses only costs a later patch its bytes; the run goes on.
    (void)indexes->put(entry.sha256, index, still_needed);
  };
  BatchFigures figures;
  std::uint64_t file_bytes = 0;  // for the record
  const ByteCountCallback count_bytes = [&state, &file_bytes](std::uint64_t n) {
    file_bytes += n;
    state->write([n](LauncherState& s) { s.downloaded_bytes += n; });
  };
  std::uint64_t file_reused = 0;
  // Copied from local files: in place, but not over the link, so the rate leaves them out.
  const ByteCountCallback count_reused = [&state, &file_reused](std::uint64_t n) {
    file_reused += n;
    state->write([n](LauncherState& s) { s.reused_bytes += n; });
  };
  // A patch that gave way: its bytes count again as the whole file arrives.
  const ByteCountCallback withdraw_bytes = [&state, &file_bytes, &file_reused](std::uint64_t n) {
    file_bytes -= std::min(n, file_bytes);
    const std::uint64_t reused = std::exchange(file_reused, 0);
    state->write([n, reused](LauncherState& s) {
      s.downloaded_bytes -= std::min(n, s.downloaded_bytes);
      s.reused_bytes -= std::min(reused, s.reused_bytes);
    });
  };
  // Copied locally: in place, and reused rather than received.
  const ByteCountCallback count_copied = [&state](std::uint64_t n) {
    state->write([n](LauncherState& s) {
      s.downloaded_bytes += n;
      s.reused_bytes += n;
    });
  };
  const auto show = [&state](const FileEntry& entry) {
    state->write([&](LauncherState& s) { s.message = downloading_text(entry.path); });
  };
  // Makes room for the file and its folder.
  const auto prepare = [&](const FileEntry& entry, const std::string& local_path) -> Status {
    if (Status cleared = make_way(game_folder, entry.path, cache); !cleared.ok()) return cleared;
    const std::string folder = parent_path(local_path);
    if (Status made = create_folders(folder); !made.ok()) {
      return Error{fmt::format("cannot create {}: {}", folder, made.error())};
    }
    return Status::success();
  };
  // The verified temporary file takes the file's place.
  const auto place = [&](std::size_t index, const std::string& local_path) -> Status {
    const FileEntry& entry = files[index];
    if (Status moved = move_into_place(download_temp_path(local_path), local_path); !moved.ok()) {
      return Error{fmt::format("cannot replace {}: {}", local_path, moved.error())};
    }
    if (entry.exec) make_executable(local_path);
    cache.set_listed(index, CacheRecord{entry.size, modified_seconds(local_path), entry.sha256});
    return Status::success();
  };

  // The files left for the network, in the pass's order.
  std::vector<std::size_t> remote;
  // The plain downloads gathered since the last patch (places in `remote`), all in flight
  // together, started in order.
  std::vector<std::size_t> batch;
  const auto run_batch = [&]() -> Status {
    if (batch.empty()) return Status::success();
    std::sort(batch.begin(), batch.end());
    const auto file_of = [&](std::size_t j) { return remote[batch[j]]; };
    const auto local_path_of = [&](std::size_t j) {
      return join_path(game_folder, files[file_of(j)].path);
    };
    const auto target_of = [&](std::size_t j) {
      const FileEntry& entry = files[file_of(j)];
      const std::string local = local_path_of(j);
      DownloadTarget target{file_url(store, entry.path, entry.sha256), download_temp_path(local),
                            local, entry.sha256, entry.size};
      if (indexes != nullptr && entry.chunks) target.chunk_index_sha256 = entry.chunks->sha256;
      return target;
    };
    BatchHooks hooks;
    hooks.prepare = [&](std::size_t j) { return prepare(files[file_of(j)], local_path_of(j)); };
    hooks.written = [&state](std::size_t, std::uint64_t n) {
      state->write([n](LauncherState& s) { s.downloaded_bytes += n; });
    };
    hooks.earliest_in_flight = [&](std::size_t j) { show(files[file_of(j)]); };
    hooks.indexed = [&](std::size_t j, ChunkIndex&& index) {
      keep_index(files[file_of(j)], index);
    };
    hooks.verified = [&](std::size_t j, std::uint64_t bytes, Seconds took) -> Status {
      if (Status placed = place(file_of(j), local_path_of(j)); !placed.ok()) return placed;
      report(events, FileDownloaded{files[file_of(j)].path, bytes, took});
      return Status::success();
    };
    Status done = download_batch(client, batch.size(), target_of, hooks, figures);
    batch.clear();
    return done;
  };

  // Copies first: a file the release moves or copies is built from its installed copy before
  // the downloads replace anything it could come from.
  for (const std::size_t index : downloads) {
    if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
    const FileEntry& entry = files[index];
    const std::optional<InstalledFiles::File> source =
        entry.size > 0 ? installed.holding(entry.sha256, entry.path) : std::nullopt;
    if (!source) {
      remote.push_back(index);
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string local_path = join_path(game_folder, entry.path);
    show(entry);
    if (Status ready = prepare(entry, local_path); !ready.ok()) return ready;
    const DownloadTarget target{
        {}, download_temp_path(local_path), local_path, entry.sha256, entry.size};
    std::uint64_t counted = 0;
    const LocalCopyOutcome copied = copy_local_file(
        installed.full_path(source->path), target,
        [&](std::uint64_t n) {
          counted += n;
          count_copied(n);
        },
        stop);
    if (!copied.status.ok()) {
      if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
      state->write([counted](LauncherState& s) {
        s.downloaded_bytes -= std::min(counted, s.downloaded_bytes);
        s.reused_bytes -= std::min(counted, s.reused_bytes);
      });
      report(events, CopyGaveWay{entry.path, source->path, copied.status.error()});
      remote.push_back(index);
      continue;
    }
    if (Status placed = place(index, local_path); !placed.ok()) return placed;
    report(events, FileCopied{entry.path, source->path, entry.size, copied.cloned,
                              std::chrono::steady_clock::now() - started});
  }

  InstalledChunks* chunks_elsewhere = stored ? &*stored : nullptr;
  // One file patched on its own, its index fetched now, or read ahead with others' (`read`).
  const auto patch_one = [&](std::size_t index, OfferedIndex* read) -> Status {
    const FileEntry& entry = files[index];
    const std::string local_path = join_path(game_folder, entry.path);
    const auto started = std::chrono::steady_clock::now();
    file_bytes = 0;
    file_reused = 0;
    show(entry);
    if (Status ready = prepare(entry, local_path); !ready.ok()) return ready;
    const DownloadTarget target{file_url(store, entry.path, entry.sha256),
                                download_temp_path(local_path), local_path, entry.sha256,
                                entry.size};
    PatchOutcome got;
    if (read != nullptr) {
      got = download_patched(client, target, *read, count_bytes, withdraw_bytes, count_reused);
    } else {
      const ChunkIndexSource source{base_url() + chunk_index_path(entry.chunks->sha256),
                                    entry.chunks->sha256, entry.chunks->size};
      got = download_patched(client, target, source, count_bytes, withdraw_bytes, count_reused,
                             chunks_elsewhere);
    }
    if (!got.fell_back.empty()) report(events, PatchFellBack{entry.path, got.fell_back});
    if (!got.status.ok()) return got.status;
    if (Status placed = place(index, local_path); !placed.ok()) return placed;
    if (got.index) keep_index(entry, *got.index);
    ++figures.files;
    figures.bytes += file_bytes;
    figures.most_in_flight = std::max<std::size_t>(figures.most_in_flight, 1);
    const auto took = std::chrono::steady_clock::now() - started;
    if (got.patched) {
      report(events, FilePatched{entry.path, got.fetched_bytes, got.requests, got.reused_bytes,
                                 took, std::move(got.reused_from)});
    } else {
      report(events, FileDownloaded{entry.path, file_bytes, took});
    }
    return Status::success();
  };

  // New files only other installed files could lend chunks to (places in `remote`): their
  // indexes are read together, as many as the transfers in flight, so no more are held at once.
  // Those with chunks to copy are patched at once, before the batch replaces any file they take
  // chunks from; the others, and those whose index could not be had, join the batch.
  std::vector<std::size_t> window;
  const std::size_t window_size = std::max<std::size_t>(1, client.settings().parallel_transfers);
  const auto run_window = [&]() -> Status {
    if (window.empty()) return Status::success();
    show(files[remote[window.front()]]);
    std::vector<IndexWanted> wanted;
    wanted.reserve(window.size());
    for (const std::size_t at : window) {
      const FileEntry& entry = files[remote[at]];
      wanted.push_back({{base_url() + chunk_index_path(entry.chunks->sha256), entry.chunks->sha256,
                         entry.chunks->size},
                        entry.size,
                        join_path(game_folder, entry.path)});
    }
    std::vector<PrefetchedIndex> read = prefetch_indexes(client, wanted, *chunks_elsewhere);
    if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
    for (std::size_t k = 0; k < window.size(); ++k) {
      const FileEntry& entry = files[remote[window[k]]];
      if (!read[k].failed.empty()) report(events, PatchFellBack{entry.path, read[k].failed});
      if (!read[k].offered) batch.push_back(window[k]);
    }
    for (std::size_t k = 0; k < window.size(); ++k) {
      if (!read[k].offered) continue;
      if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
      if (Status done = patch_one(remote[window[k]], &*read[k].offered); !done.ok()) return done;
      read[k].offered.reset();
    }
    window.clear();
    return Status::success();
  };

  for (std::size_t at = 0; at < remote.size(); ++at) {
    if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
    const FileEntry& entry = files[remote[at]];
    const std::string local_path = join_path(game_folder, entry.path);
    switch (patch_basis_of(entry, local_path, download_temp_path(local_path), chunks_elsewhere)) {
      case PatchBasis::None:
        batch.push_back(at);
        break;
      case PatchBasis::Installed:
        window.push_back(at);
        if (window.size() < window_size) break;
        if (Status done = run_window(); !done.ok()) return done;
        break;
      case PatchBasis::OwnCopy:
        if (Status done = run_window(); !done.ok()) return done;
        if (Status done = run_batch(); !done.ok()) return done;
        if (Status done = patch_one(remote[at], nullptr); !done.ok()) return done;
        break;
    }
  }
  if (Status done = run_window(); !done.ok()) return done;
  if (Status done = run_batch(); !done.ok()) return done;
  report(events, DownloadsFinished{figures.files, figures.bytes,
                                   std::chrono::steady_clock::now() - pass_started,
                                   figures.most_in_flight, joined(figures.http_versions)});
  if (indexes != nullptr) {
    note_contents();
    (void)indexes->prune(still_needed);
  }
  return Status::success();
}

}  // namespace ombrel
