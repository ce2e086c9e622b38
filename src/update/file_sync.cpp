#include "update/file_sync.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "startup/locations.h"
#include "update/addresses.h"
#include "update/download.h"
#include "update/obstacles.h"
#include "update/paths.h"
#include "update/sha256.h"

namespace ombrel {

namespace {

// Whether the local copy is correct; hashes it only when the cache cannot vouch for it. Only a
// regular file can be the file: a link, a FIFO, a device or a folder at its name is replaced.
bool local_file_matches(const FileEntry& entry, const std::string& local_path,
                        VerificationCache& cache) {
  struct stat info {};
  if (::lstat(local_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != entry.size) return false;
  const std::uint64_t modified = modified_seconds(info);
  bool matches = false;
  if (const auto known = cache.find(entry.path); known != cache.end() &&
                                                 known->second.size == entry.size &&
                                                 known->second.modified == modified) {
    matches = digests_match(known->second.sha256, entry.sha256);
  } else {
    Result<FileDigest> digest = sha256_file(local_path);
    if (!digest.ok()) return false;
    matches = digests_match(digest->sha256, entry.sha256);
    cache[entry.path] = CacheRecord{entry.size, modified, std::move(digest->sha256)};
  }
  // The right bytes without the execute bits cannot be started: give them back, no download.
  constexpr mode_t EXECUTE_BITS = S_IXUSR | S_IXGRP | S_IXOTH;
  if (matches && entry.exec && (info.st_mode & EXECUTE_BITS) != EXECUTE_BITS) {
    make_executable(local_path);
  }
  return matches;
}

}  // namespace

Result<std::vector<FileEntry>> check_files(const std::vector<FileEntry>& files,
                                           const std::string& game_folder, VerificationCache& cache,
                                           const StateHandle& state, const StopSignal* stop) {
  std::vector<FileEntry> downloads;
  const std::size_t count = files.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (stop != nullptr && stop->requested()) return Error{std::string(STOPPED_TEXT)};
    const FileEntry& entry = files[i];
    state->write(
        [&](LauncherState& s) { s.message = fmt::format("Checking files… {}/{}", i + 1, count); });
    if (!local_file_matches(entry, join_path(game_folder, entry.path), cache)) {
      downloads.push_back(entry);
    }
  }
  return downloads;
}

Status download_files(const std::vector<FileEntry>& downloads, const std::string& game_folder,
                      VerificationCache& cache, const StateHandle& state, HttpClient& client,
                      const StopSignal* stop) {
  const ChunkCallback count_bytes = [&state](std::uint64_t n) {
    state->write([n](LauncherState& s) { s.downloaded_bytes += n; });
  };
  for (const FileEntry& entry : downloads) {
    if (stop != nullptr && stop->requested()) return Error{std::string(STOPPED_TEXT)};
    const std::string local_path = join_path(game_folder, entry.path);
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
  }
  return Status::success();
}

}  // namespace ombrel
