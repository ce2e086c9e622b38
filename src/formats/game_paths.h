#pragma once
// The update engine's rules for the paths a manifest names.

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel {

// A manifest path may be used only when it stays inside the game folder: not empty, not
// absolute, and no "." or ".." component (repeated "/" and inner "." components are harmless).
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

// The file a run locks in the top of the game folder, so that two runs never work on one game
// folder at once, whichever data folder they come from. Reserved: no release may list it.
inline constexpr std::string_view GAME_LOCK_FILE = ".ombrel-update.lock";

// The longest file name, in bytes, that the file systems the launcher installs to take.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

// Where a file is downloaded before it is verified and moved into place: the extension replaced
// by "part", in the same folder. A file whose own extension is "part" would collide with its
// temporary file, so it gets ".partial" added instead. Where that name would be longer than
// MAX_NAME_BYTES, the temporary name is the start of the name, "~", 16 hex digits of a hash of
// the whole name and ".part", in MAX_NAME_BYTES.
[[nodiscard]] std::string download_temp_path(std::string_view final_path);

}  // namespace ombrel
