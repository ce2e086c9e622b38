// Executable path and temporary directory on macOS.
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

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

}  // namespace ombrel
