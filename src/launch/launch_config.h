#pragma once
// launch.cfg: the player's rendering-driver choice, turned into the game's arguments.

#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// The game arguments the text of a launch.cfg asks for, in file order.
[[nodiscard]] std::vector<std::string> parse_launch_config(std::string_view text);

// Reads the file at `path`; a missing, unreadable or non-UTF-8 file gives no arguments.
[[nodiscard]] std::vector<std::string> read_launch_config(const std::string& path);

}  // namespace ombrel
