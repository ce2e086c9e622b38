// Executable path and temporary directory on Linux and other non-Apple POSIX systems.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace ombrel
