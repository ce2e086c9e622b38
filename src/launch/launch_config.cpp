/*
 * Turns a small key=value text into command-line arguments for the game. The reader caps the file
 * size and checks the encoding before the parser sees the text; a failure there yields an empty
 * list, not an error.
 */
#include "launch/launch_config.h"

#include <array>

#include "common/file.h"
#include "text/utf8.h"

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
    // Consumed before the line is judged, so each continue below still advances. Without the npos
    // case, end + 1 would wrap to 0 and the last line would repeat forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, equals));
    const std::string_view value = strip_quotes(trim_white_space(line.substr(equals + 1)));
    if (key != "rendering_driver") continue;
    // Only an exact, lower-case match is passed on: "vulkan" in quotes adds two arguments, Vulkan
    // adds none. A repeated key adds another pair.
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
  // Far more than the one line it needs; a larger file is not a launch.cfg.
  constexpr std::size_t LIMIT = 1 << 20;
  const Result<std::string> text = read_file(path, LIMIT);
  if (!text.ok() || !is_valid_utf8(text.value())) return {};
  return parse_launch_config(text.value());
}

}  // namespace ombrel
