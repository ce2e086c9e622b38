/*
 * Turns a text file of key=value lines into extra command-line arguments. read_launch_config loads
 * the whole file and hands it to parse_launch_config only when reading ended without an error and
 * the bytes are valid UTF-8. The parser emits just the values on a fixed list, so free text from
 * the file does not reach the command line. A failed read gives the same empty list as a file
 * without the setting.
 */
#include "ui/launch_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/utf8.h"

namespace ombrel {

namespace {

constexpr std::array<std::string_view, 3> RENDERING_DRIVERS = {"metal", "vulkan", "d3d12"};

std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

}  // namespace

std::vector<std::string> parse_launch_config(std::string_view text) {
  std::vector<std::string> args;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline consumes the rest here; npos + 1 would wrap to 0 and the loop
    // would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, equals));
    const std::string_view value = strip_quotes(trim_white_space(line.substr(equals + 1)));
    if (key != "rendering_driver") continue;
    for (std::string_view driver : RENDERING_DRIVERS) {
      if (value == driver) {
        args.emplace_back("--rendering-driver");
        args.emplace_back(value);
      }
    }
  }
  return args;
}

std::vector<std::string> read_launch_config(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    // A read interrupted by a signal is retried, not treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (n < 0 || !is_valid_utf8(text)) return {};
  return parse_launch_config(text);
}

}  // namespace ombrel
