#include "startup/command_line.h"

#include <cmath>
#include <cstdlib>

namespace ombrel {

std::optional<std::string> find_prefixed(const std::vector<std::string>& args,
                                         std::string_view prefix) {
  for (const std::string& arg : args) {
    if (std::string_view(arg).substr(0, prefix.size()) == prefix) {
      return arg.substr(prefix.size());
    }
  }
  return std::nullopt;
}

namespace {

// A whole-text decimal float; anything else, and any value that makes no window (zero,
// negative, not finite), gives 1.0.
float parse_scale(const std::string& text) {
  // strtof would also take leading blanks and hexadecimal forms; a decimal number has neither.
  if (text.empty() || text.find_first_of(" \t\n\v\f\rxX") != std::string::npos) return 1.0f;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return 1.0f;
  if (!std::isfinite(value) || value <= 0.0f) return 1.0f;
  return value;
}

std::optional<std::string> find_install(const std::vector<std::string>& args) {
  constexpr std::string_view OPTION = "--install";
  for (const std::string& arg : args) {
    if (arg == OPTION) return std::string();
    if (arg.size() >= OPTION.size() + 1 && arg.compare(0, OPTION.size(), OPTION) == 0 &&
        arg[OPTION.size()] == '=') {
      return arg.substr(OPTION.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ScreenshotOptions> parse_command_line(const std::vector<std::string>& args) {
  std::optional<std::string> path = find_prefixed(args, "--screenshot=");
  if (!path) return std::nullopt;
  ScreenshotOptions options;
  options.path = std::move(*path);
  options.fake_state = find_prefixed(args, "--fake-state=").value_or("");
  if (std::optional<std::string> scale = find_prefixed(args, "--scale=")) {
    options.scale = parse_scale(*scale);
  }
  options.install = find_install(args);
  return options;
}

}  // namespace ombrel
