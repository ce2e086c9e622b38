#include "update/file_sync.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "startup/locations.h"
#include "update/addresses.h"
#include "update/download.h"
#include "update/obstacles.h"
#include "update/paths.h"
#include "update/sha256.h"

namespace ombrel {

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

}  // namespace

// Hashes the local copy only when the cache cannot vouch for it. Only a regular file can be the
// file: a link, a FIFO, a device or a folder at its name is replaced.
FileVerdict examine_file(const FileEntry& entry, const std::string& local_path,
                         VerificationCache& cache, bool trust_cache) {
  FileVerdict verdict;
  struct stat info {};
  if (::lstat(local_path.c_str(), &info) != 0) {
    const int error = errno;
    verdict.state =
        error == ENOENT || error == ENOTDIR ? FileState::Missing : FileState::Unreadable;
    verdict.detail = system_error_text(error);
    return verdict;
  }
  if (!S_ISREG(info.st_mode)) {
    verdict.state = FileState::NotRegularFile;
    verdict.detail = kind_of(info.st_mode);
    return verdict;
  }
  verdict.local_size = static_cast<std::uint64_t>(info.st_size);
  if (verdict.local_size != entry.size) {
    verdict.state = FileState::WrongSize;
    return verdict;
  }
  const std::uint64_t modified = modified_seconds(info);
  bool matches = false;
  if (const auto known = cache.find(entry.path); trust_cache && known != cache.end() &&
                                                 known->second.size == entry.size &&
                                                 known->second.modified == modified) {
    matches = digests_match(known->second.sha256, entry.sha256);
  } else {
    verdict.hashed = true;
    Result<FileDigest> digest = sha256_file(local_path);
    if (!digest.ok()) {
      verdict.state = FileState::Unreadable;
      verdict.detail = digest.error();
      return verdict;
    }
    verdict.hashed_bytes = digest->size;
    matches = digests_match(digest->sha256, entry.sha256);
    cache[entry.path] = CacheRecord{entry.size, modified, std::move(digest->sha256)};
  }
  verdict.state = matches ? FileState::Correct : FileState::WrongDigest;
  constexpr mode_t EXECUTE_BITS = S_IXUSR | S_IXGRP | S_IXOTH;
  verdict.lacks_execute_bits =
      matches && entry.exec && (info.st_mode & EXECUTE_BITS) != EXECUTE_BITS;
  return verdict;
}

Result<std::vector<FileEntry>> check_files(const std::vector<FileEntry>& files,
                                           const std::string& game_folder, VerificationCache& cache,
                                           const StateHandle& state, const StopSignal* stop,
                                           CheckCounts* counts) {
  std::vector<FileEntry> downloads;
  const std::size_t count = files.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (stop != nullptr && stop->requested()) return Error{std::string(STOPPED_TEXT)};
    const FileEntry& entry = files[i];
    state->write(
        [&](LauncherState& s) { s.message = fmt::format("Checking files… {}/{}", i + 1, count); });
    const std::string local_path = join_path(game_folder, entry.path);
    const FileVerdict verdict = examine_file(entry, local_path, cache);
    // The right bytes without the execute bits cannot be started: give them back, no download.
    if (verdict.lacks_execute_bits) make_executable(local_path);
    if (verdict.state != FileState::Correct) downloads.push_back(entry);
    if (counts != nullptr) {
      counts->hashed += verdict.hashed ? 1 : 0;
      counts->from_cache += verdict.state == FileState::Correct && !verdict.hashed ? 1 : 0;
      counts->to_download += verdict.state != FileState::Correct ? 1 : 0;
      counts->hashed_bytes += verdict.hashed_bytes;
    }
  }
  return downloads;
}

Status download_files(const std::vector<FileEntry>& downloads, const std::string& game_folder,
                      VerificationCache& cache, const StateHandle& state, HttpClient& client,
                      const StopSignal* stop, EventSink* events) {
  std::uint64_t file_bytes = 0;  // for the record
  const ChunkCallback count_bytes = [&state, &file_bytes](std::uint64_t n) {
    file_bytes += n;
    state->write([n](LauncherState& s) { s.downloaded_bytes += n; });
  };
  for (const FileEntry& entry : downloads) {
    if (stop != nullptr && stop->requested()) return Error{std::string(STOPPED_TEXT)};
    const std::string local_path = join_path(game_folder, entry.path);
    const auto started = std::chrono::steady_clock::now();
    file_bytes = 0;
    state->write([&](LauncherState& s) { s.message = fmt::format("Downloading {}…", entry.path); });
    if (Status cleared = make_way(game_folder, entry.path, cache); !cleared.ok()) return cleared;
    const std::string folder = parent_path(local_path);
    if (Status made = create_folders(folder); !made.ok()) {
      return Error{fmt::format("cannot create {}: {}", folder, made.error())};
    }
    const DownloadTarget target{file_url(entry.path, entry.sha256), download_temp_path(local_path),
                                local_path, entry.sha256, entry.size};
    if (Status got = download_verified(client, target, count_bytes); !got.ok()) return got;
    const std::string& temp_path = target.temp_path;
    if (Status moved = move_into_place(temp_path, local_path); !moved.ok()) {
      return Error{fmt::format("cannot replace {}: {}", local_path, moved.error())};
    }
    if (entry.exec) make_executable(local_path);
    cache[entry.path] = CacheRecord{entry.size, modified_seconds(local_path), entry.sha256};
    report(events,
           FileDownloaded{entry.path, file_bytes, std::chrono::steady_clock::now() - started});
  }
  return Status::success();
}

}  // namespace ombrel
