#include "update/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/paths.h"

namespace ombrel {

Result<RunLock> lock_data_folder(const std::string& data_dir) {
  (void)create_folders(data_dir);
  const std::string path = join_path(data_dir, RUN_LOCK_FILE);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RunLock{};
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
