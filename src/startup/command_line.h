#pragma once
// The command line: everything but a normal start is for producing store screenshots.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

struct ScreenshotOptions {
  std::string path;
  std::string fake_state;
  std::optional<std::string> install;  // absent; present and empty; or a folder
  float scale = 1.0f;
};

// The remainder of the first argument that begins with `prefix` (byte comparison, in order).
[[nodiscard]] std::optional<std::string> find_prefixed(const std::vector<std::string>& args,
                                                       std::string_view prefix);

// Reads the options; absent unless "--screenshot=" is given. `args` excludes the program name.
[[nodiscard]] std::optional<ScreenshotOptions> parse_command_line(
    const std::vector<std::string>& args);

}  // namespace ombrel
