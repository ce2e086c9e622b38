#include "update/obstacles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/file.h"
#include "common/folder_walk.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "release/release_check.h"

namespace ombrel {

namespace {

// A record vouches for the file only while it is the file that was verified: one the player
// has since edited or replaced, long after it left the release, is the player's own.
bool installed_file(const std::string& key, const struct stat& info, VerifiedCacheTable& cache) {
  if (!S_ISREG(info.st_mode)) return false;
  const std::optional<CacheRecordView> record = cache.find(key);
  return record && record->size == static_cast<std::uint64_t>(info.st_size) &&
         record->modified == modified_seconds(info);
}

// Whether every file below `folder` (manifest path `key`) is one the launcher installed. Walked
// without recursion: a tree thousands of levels deep must not exhaust the thread's stack.
bool installed_folder(const std::string& folder, const std::string& key,
                      VerifiedCacheTable& cache) {
  FolderWalkVisitor visitor;
  visitor.entry = [&](int, const std::string&, const std::string& relative,
                      const struct stat& info) -> Status {
    if (installed_file(key + "/" + relative, info, cache)) return Status::success();
    return Error{"not installed by the launcher"};
  };
  return walk_folder_tree(folder, visitor).ok();
}

Status remove_folder(const std::string& folder, const std::string& key, VerifiedCacheTable& cache) {
  const auto removed = [&](int parent, const std::string& name, const std::string& relative,
                           int flags) -> Status {
    if (::unlinkat(parent, name.c_str(), flags) != 0) return Error{system_error_text(errno)};
    cache.erase(key + "/" + relative);
    return Status::success();
  };
  FolderWalkVisitor visitor;
  visitor.entry = [&](int parent, const std::string& name, const std::string& relative,
                      const struct stat&) { return removed(parent, name, relative, 0); };
  visitor.folder_done = [&](int parent, const std::string& name, const std::string& relative) {
    return removed(parent, name, relative, AT_REMOVEDIR);
  };
  if (Status walked = walk_folder_tree(folder, visitor); !walked.ok()) return walked;
  if (::rmdir(folder.c_str()) != 0) return Error{system_error_text(errno)};
  return Status::success();
}

}  // namespace

Status make_way(const std::string& game_folder, std::string_view relative,
                VerifiedCacheTable& cache) {
  const std::string name = normalized_path(relative);
  for (std::size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    const std::string key = name.substr(0, slash);
    const std::string path = join_path(game_folder, key);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) break;  // missing: nothing further down exists
    if (S_ISDIR(info.st_mode)) continue;
    const std::string folder = parent_path(join_path(game_folder, name));
    if (!installed_file(key, info, cache)) {
      // A link here would take the write outside the game folder; a file here is not ours.
      return Error{fmt::format(
          "cannot create {}: {} is in the way and was not installed by the launcher; move it "
          "elsewhere",
          folder, path)};
    }
    if (::unlink(path.c_str()) != 0) {
      return Error{fmt::format("cannot create {}: {}", folder, system_error_text(errno))};
    }
    cache.erase(key);
    break;
  }
  const std::string path = join_path(game_folder, name);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      installed_folder(path, name, cache)) {
    if (Status removed = remove_folder(path, name, cache); !removed.ok()) {
      return Error{fmt::format("cannot replace {}: {}", path, removed.error())};
    }
  }
  return Status::success();
}

}  // namespace ombrel
