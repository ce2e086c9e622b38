#include "update/installed_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "common/paths.h"
#include "release/game_paths.h"
#include "update/stat_ahead.h"

namespace ombrel {

InstalledFiles::InstalledFiles(std::string game_folder, VerifiedCacheTable& cache)
    : game_folder_(std::move(game_folder)), cache_(cache) {
  cache.walk([this](std::string_view path, const CacheRecordView& record) {
    // verified.json is a file on disk like any other: a path it names stays inside the folder.
    const std::optional<Sha256Digest> digest = digest_from_hex(record.sha256);
    if (record.size == 0 || !digest || !is_safe_relative_path(path)) return;
    files_.push_back(File{std::string(path), *digest, record.size});
  });
  by_digest_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) by_digest_[i] = static_cast<std::uint32_t>(i);
  std::sort(by_digest_.begin(), by_digest_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return files_[a].sha256 < files_[b].sha256;
  });
}

std::string InstalledFiles::full_path(std::string_view path) const {
  return join_path(game_folder_, path);
}

bool InstalledFiles::vouches(const File& file) {
  const std::optional<CacheRecordView> record = cache_.find(file.path);
  if (!record || record->size != file.size || digest_from_hex(record->sha256) != file.sha256) {
    return false;
  }
  const FileMetadata now = metadata_at(AT_FDCWD, full_path(file.path).c_str());
  return now.error == 0 && S_ISREG(now.mode) && now.size == record->size &&
         now.modified == record->modified;
}

std::optional<InstalledFiles::File> InstalledFiles::holding(std::string_view sha256,
                                                            std::string_view except_path) {
  const std::optional<Sha256Digest> wanted = digest_from_hex(sha256);
  if (!wanted) return std::nullopt;
  auto it = std::lower_bound(
      by_digest_.begin(), by_digest_.end(), *wanted,
      [this](std::uint32_t place, const Sha256Digest& d) { return files_[place].sha256 < d; });
  for (; it != by_digest_.end() && files_[*it].sha256 == *wanted; ++it) {
    const File& file = files_[*it];
    if (file.path != except_path && vouches(file)) return file;
  }
  return std::nullopt;
}

}  // namespace ombrel
