#include "update/installed_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "common/paths.h"
#include "crypto/sha256.h"
#include "release/game_paths.h"
#include "text/ascii.h"
#include "update/stat_ahead.h"

namespace ombrel {

InstalledFiles::InstalledFiles(std::string game_folder, VerifiedCacheTable& cache)
    : game_folder_(std::move(game_folder)), cache_(cache) {
  cache.walk([this](std::string_view path, const CacheRecordView& record) {
    // verified.json is a file on disk like any other: a path it names stays inside the folder.
    if (record.size == 0 || record.sha256.size() != 64 || !is_safe_relative_path(path)) return;
    files_.push_back(File{std::string(path), ascii_lower(record.sha256), record.size});
  });
  by_digest_.reserve(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) by_digest_.emplace(files_[i].sha256, i);
}

std::string InstalledFiles::full_path(std::string_view path) const {
  return join_path(game_folder_, path);
}

bool InstalledFiles::vouches(const File& file) {
  const std::optional<CacheRecordView> record = cache_.find(file.path);
  if (!record || record->size != file.size || !digests_match(record->sha256, file.sha256)) {
    return false;
  }
  const FileMetadata now = metadata_at(AT_FDCWD, full_path(file.path).c_str());
  return now.error == 0 && S_ISREG(now.mode) && now.size == record->size &&
         now.modified == record->modified;
}

std::optional<InstalledFiles::File> InstalledFiles::holding(std::string_view sha256,
                                                            std::string_view except_path) {
  const auto [first, last] = by_digest_.equal_range(ascii_lower(sha256));
  for (auto it = first; it != last; ++it) {
    const File& file = files_[it->second];
    if (file.path != except_path && vouches(file)) return file;
  }
  return std::nullopt;
}

}  // namespace ombrel
