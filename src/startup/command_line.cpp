#include "startup/command_line.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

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

// A whole-text decimal float, or absent for anything else.
std::optional<float> parse_decimal(const std::string& text) {
  // strtof would also take leading blanks and hexadecimal forms; a decimal number has neither.
  if (text.empty() || text.find_first_of(" \t\n\v\f\rxX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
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

Result<std::optional<ScreenshotOptions>> parse_command_line(const std::vector<std::string>& args) {
  std::optional<std::string> path = find_prefixed(args, "--screenshot=");
  if (!path) return std::optional<ScreenshotOptions>();
  ScreenshotOptions options;
  options.path = std::move(*path);
  options.fake_state = find_prefixed(args, "--fake-state=").value_or("");
  if (std::optional<std::string> text = find_prefixed(args, "--scale=")) {
    if (const std::optional<float> scale = parse_decimal(*text)) {
      // Written so that NaN fails it too.
      if (!(*scale >= MIN_SCALE && *scale <= MAX_SCALE)) {
        return Error{fmt::format("--scale= takes a number from {} to {}", MIN_SCALE, MAX_SCALE)};
      }
      options.scale = *scale;
    }
  }
  options.install = find_install(args);
  return std::optional(std::move(options));
}

}  // namespace ombrel
