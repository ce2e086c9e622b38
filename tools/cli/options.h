#pragma once
// Option parsing shared by the subcommands.

#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

// Accepts "--name VALUE" and "--name=VALUE" at argv[i], advancing `i` past a separate value.
inline bool take_option(std::string_view name, int argc, char** argv, int& i,
                        std::optional<std::string>& value) {
  const std::string_view arg = argv[i];
  if (arg == name && i + 1 < argc) {
    value = argv[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace ombrel
