#include "update/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "common/file.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "report/player_sentences.h"
#include "update/folder_cursor.h"
#include "update/stat_ahead.h"

namespace ombrel {

namespace {

// Called only for what is not a regular file, so whatever passes the tests above the last line is
// a character or block device.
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
    // ENOTDIR means that something other than a folder stands at a parent's name, so the file
    // cannot exist there. Other errors, such as EACCES, leave open whether it does.
    verdict.state = error == ENOENT || error == ENOTDIR || error == FileMetadata::FOLDER_UNUSABLE
                        ? FileState::Missing
                        : FileState::Unreadable;
    // FOLDER_UNUSABLE is FileMetadata's own value, so no system text is looked up for it.
    if (error != FileMetadata::FOLDER_UNUSABLE) verdict.detail = system_error_text(error);
    return verdict;
  }
  if (!S_ISREG(metadata.mode)) {
    verdict.state = FileState::NotRegularFile;
    verdict.detail = kind_of(metadata.mode);
    return verdict;
  }
  verdict.local_size = metadata.size;
  // A different size settles the verdict without reading the content or asking the cache.
  if (verdict.local_size != entry.size) {
    verdict.state = FileState::WrongSize;
    return verdict;
  }
  bool matches = false;
  // A record vouches only for the size and time it was made with: if it holds time 1700 and the
  // file now has 1800, the content is hashed again. A record that does apply can still carry
  // another digest, which gives WrongDigest with hashed left false.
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
    // Filled for a mismatch too, so a later check of the same unchanged file can reject it without
    // reading it. The digest is moved out here, so the comparison has to come first.
    learned = CacheRecord{entry.size, metadata.modified, std::move(digest->sha256)};
  }
  verdict.state = matches ? FileState::Correct : FileState::WrongDigest;
  constexpr mode_t EXECUTE_BITS = S_IXUSR | S_IXGRP | S_IXOTH;
  // All three bits are required: mode 0744 masks to 0100, not 0111, so it counts as lacking them.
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
  // Resolves the whole path for this one file, where check_files works from a folder descriptor
  // kept open across neighbouring files.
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

}  // namespace ombrel
