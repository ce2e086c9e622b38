#include "common/file_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/system_error.h"

namespace ombrel {

FileSource::FileSource(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) open_error_ = system_error_text(errno);
  fd_ = UniqueFd(fd);
}

FileSource::FileSource(Result<UniqueFd> opened) {
  if (opened.ok()) {
    fd_ = std::move(opened).value();
  } else {
    open_error_ = opened.error();
  }
}

ReadOutcome FileSource::read(char* buffer, std::size_t capacity) {
  if (!fd_.valid()) return {0, open_error_};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, capacity);
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, system_error_text(errno)};
  }
}

}  // namespace ombrel
