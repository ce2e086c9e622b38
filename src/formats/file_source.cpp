#include "formats/file_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.h"

namespace ombrel {

FileSource::FileSource(const std::string& path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) open_error_ = errno;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

ReadOutcome FileSource::read(char* buffer, std::size_t capacity) {
  if (fd_ < 0) return {0, system_error_text(open_error_)};
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, system_error_text(errno)};
  }
}

}  // namespace ombrel
