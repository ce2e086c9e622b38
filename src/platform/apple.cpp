// Executable path, temporary directory, space reservation, cloning and flushing on macOS.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <sys/clonefile.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/file.h"
#include "platform/platform.h"

namespace ombrel {

Result<std::string> executable_path() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return Error{"path too long"};
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::string user_temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr) return tmp;
  char buffer[1024];
  const std::size_t n = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (n > 0 && n <= sizeof buffer) return std::string(buffer);
  return "/tmp";
}

void reserve_file_space(int fd, std::uint64_t size) {
  // In one piece when the disk has it, else anywhere.
  fstore_t store{};
  store.fst_flags = F_ALLOCATECONTIG | F_ALLOCATEALL;
  store.fst_posmode = F_PEOFPOSMODE;
  store.fst_offset = 0;
  store.fst_length = static_cast<off_t>(size);
  if (::fcntl(fd, F_PREALLOCATE, &store) == -1) {
    store.fst_flags = F_ALLOCATEALL;
    (void)::fcntl(fd, F_PREALLOCATE, &store);
  }
}

void release_unused_space(int fd) {
  // F_PREALLOCATE's blocks past the end go with a truncation to the present length.
  struct stat info {};
  if (::fstat(fd, &info) == 0) (void)::ftruncate(fd, info.st_size);
}

Status clone_file(int from_fd, const std::string& to_path) {
  // fclonefileat creates the name exclusively and never through a link, once it is cleared.
  if (::unlink(to_path.c_str()) != 0 && errno != ENOENT) return Error{system_error_text(errno)};
  if (::fclonefileat(from_fd, AT_FDCWD, to_path.c_str(), 0) != 0) {
    return Error{system_error_text(errno)};
  }
  return Status::success();
}

Status flush_to_disk(int fd) {
  // Through the drive's cache to the medium; network and some external file systems refuse it
  // and get the plain flush.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return Status::success();
  if (::fsync(fd) != 0) return Error{system_error_text(errno)};
  return Status::success();
}

}  // namespace ombrel
