#pragma once
// The update engine's rules for the paths a manifest names.

#include <string>
#include <string_view>

namespace ombrel {

// A manifest path may be used only when it stays inside the game folder: not empty, not
// absolute, and no "." or ".." component (repeated "/" and inner "." components are harmless).
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

// Where a file is downloaded before it is verified and moved into place: the extension replaced
// by "part", in the same folder. A file whose own extension is "part" would collide with its
// temporary file, so it gets ".partial" added instead.
[[nodiscard]] std::string download_temp_path(std::string_view final_path);

}  // namespace ombrel
