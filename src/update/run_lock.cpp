#include "update/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/system_error.h"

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

}  // namespace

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
  int locked = -1;
  do {
    locked = ::flock(owned.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return Error{std::string(ANOTHER_RUN_TEXT)};
    return RunLock{};  // a file system without locks: run as before
  }
  return RunLock{std::move(owned)};
}

}  // namespace ombrel
