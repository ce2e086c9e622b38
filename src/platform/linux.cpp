// Executable path, temporary directory, space reservation, cloning and flushing on Linux and
// other non-Apple POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <cstdlib>

#include "common/file.h"
#include "platform/platform.h"

namespace ombrel {

Result<std::string> executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return Error{system_error_text(errno)};
  if (static_cast<std::size_t>(n) >= buffer.size()) return Error{"path too long"};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::string user_temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr) return tmp;
  return "/tmp";
}

void reserve_file_space(int fd, std::uint64_t size) {
#ifdef __linux__
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
  // posix_fallocate would change the length, and writes zeros where it is not supported.
  (void)fd;
  (void)size;
#endif
}

void release_unused_space(int fd) {
  // Truncating to the present length frees the blocks set aside past it (ext4, XFS, btrfs and
  // tmpfs all do so for a length that does not change).
  struct stat info {};
  if (::fstat(fd, &info) == 0) (void)::ftruncate(fd, info.st_size);
}

Status clone_file(int from_fd, const std::string& to_path) {
#if defined(__linux__) && defined(FICLONE)
  Result<UniqueFd> created = create_fresh_file(to_path);
  if (!created.ok()) return Error{created.error()};
  int cloned = -1;
  do {
    cloned = ::ioctl(created.value().get(), FICLONE, from_fd);
  } while (cloned != 0 && errno == EINTR);
  Status done = cloned == 0 ? created.value().close() : Error{system_error_text(errno)};
  if (!done.ok()) remove_file(to_path);
  return done;
#else
  (void)from_fd;
  (void)to_path;
  return Error{system_error_text(EOPNOTSUPP)};
#endif
}

Status flush_to_disk(int fd) {
  if (::fsync(fd) != 0) return Error{system_error_text(errno)};
  return Status::success();
}

}  // namespace ombrel
