#pragma once
// The command line: everything but a normal start is for producing store screenshots.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ombrel {

// The magnifications screenshot mode can draw: below, text is too small to read; above, the
// picture outgrows what window systems and graphics drivers take (and baking the fonts that
// large takes minutes).
inline constexpr float MIN_SCALE = 0.5f;
inline constexpr float MAX_SCALE = 4.0f;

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
// A scale that is a number outside MIN_SCALE to MAX_SCALE (zero, negative, not finite included)
// is an error; one that is not a number gives 1.0.
[[nodiscard]] Result<std::optional<ScreenshotOptions>> parse_command_line(
    const std::vector<std::string>& args);

}  // namespace ombrel
