#include "update/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/system_error.h"
#include "release/game_paths.h"

namespace ombrel {

namespace {

int open_lock_file(const std::string& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool on_read_only_file_system(const std::string& folder) {
  struct statvfs info {};
  return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// LOCK_EX (or LOCK_SH) without waiting: 0, or the errno of the refusal.
int lock_now(int fd, int operation = LOCK_EX) {
  int locked = -1;
  do {
    locked = ::flock(fd, operation | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 ? 0 : errno;
}

Result<RunLock> share_lock_file(const std::string& path) {
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) return RunLock{};
  UniqueFd owned = std::move(opened).value();
  if (lock_now(owned.get(), LOCK_SH) == EWOULDBLOCK) return Error{std::string(ANOTHER_RUN_TEXT)};
  return RunLock{std::move(owned)};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

RunLock::RunLock(RunLock&& other) noexcept
    : fd_(std::move(other.fd_)), remove_at_release_(std::exchange(other.remove_at_release_, {})) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    remove_at_release_ = std::exchange(other.remove_at_release_, {});
  }
  return *this;
}

void RunLock::release() {
  // Removed while still held: whoever opens the name afterwards makes a new file, and whoever
  // opened this one before sees, once it holds it, that the name has gone (see lock_game_folder).
  if (fd_.valid() && !remove_at_release_.empty()) (void)::unlink(remove_at_release_.c_str());
  remove_at_release_.clear();
  (void)fd_.close();
}

Result<RunLock> lock_data_folder(const std::string& data_dir) {
  (void)create_folders(data_dir);
  const std::string path = join_path(data_dir, RUN_LOCK_FILE);
  int fd = open_lock_file(path, O_RDWR | O_CREAT);
  if (fd < 0) {
    const int cannot_write = errno;
    // A lock works on a descriptor opened for reading: a lock file made by another account, or
    // one in a folder this account cannot write to, still keeps two runs apart.
    fd = open_lock_file(path, O_RDONLY);
    if (fd < 0) {
      // Nobody can write to a read-only file system, so no second run can damage anything there.
      if (on_read_only_file_system(data_dir)) return RunLock{};
      return Error{fmt::format("cannot lock {}: {}", path, system_error_text(cannot_write))};
    }
  }
  UniqueFd owned(fd);
  if (const int refused = lock_now(owned.get()); refused != 0) {
    if (refused == EWOULDBLOCK) return Error{std::string(ANOTHER_RUN_TEXT)};
    return RunLock{};  // a file system without locks: run as before
  }
  return RunLock{std::move(owned)};
}

Result<RunLock> lock_game_folder(const std::string& game_folder, bool data_folder_locked) {
  const std::string path = join_path(game_folder, GAME_LOCK_FILE);
  // The run before removes the file as it lets go: a lock taken on a file that has meanwhile left
  // its name keeps nobody out, so the name is opened again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open_lock_file(path, O_RDWR | O_CREAT);
    const bool writable = fd >= 0;
    if (fd < 0) {
      const int cannot_write = errno;
      fd = open_lock_file(path, O_RDONLY);
      if (fd < 0) {
        if (data_folder_locked || on_read_only_file_system(game_folder)) return RunLock{};
        return Error{fmt::format("cannot lock {}: {}", path, system_error_text(cannot_write))};
      }
    }
    UniqueFd owned(fd);
    if (const int refused = lock_now(owned.get()); refused != 0) {
      if (refused == EWOULDBLOCK) return Error{std::string(ANOTHER_RUN_TEXT)};
      return RunLock{};  // a file system without locks: run as before
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(owned.get(), &held) != 0) return RunLock{std::move(owned)};
    if (::lstat(path.c_str(), &named) != 0 || !same_file(held, named)) continue;
    // Only a lock file of our own making goes again; a folder or a FIFO at the name stays.
    return RunLock{std::move(owned), writable && S_ISREG(held.st_mode) ? path : std::string()};
  }
  return Error{fmt::format("cannot lock {}: the file keeps being replaced", path)};
}

Result<RunLock> share_data_folder_lock(const std::string& data_dir) {
  return share_lock_file(join_path(data_dir, RUN_LOCK_FILE));
}

Result<RunLock> share_game_folder_lock(const std::string& game_folder) {
  return share_lock_file(join_path(game_folder, GAME_LOCK_FILE));
}

}  // namespace ombrel
