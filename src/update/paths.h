#pragma once
// Path helpers of the update engine.

#include <string>
#include <string_view>

namespace ombrel {

// Replaces the text after the last "." of the final name component with `extension`; a name
// without one (or whose only "." is its first character) gets "." and `extension` added.
[[nodiscard]] std::string replace_extension(std::string_view path, std::string_view extension);

// A manifest path may be used only when it stays inside the game folder: not empty, not
// absolute, and no "." or ".." component (repeated "/" and inner "." components are harmless).
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

// Where a file is downloaded before it is verified and moved into place: the extension replaced
// by "part", in the same folder. A file whose own extension is "part" would collide with its
// temporary file, so it gets ".partial" added instead.
[[nodiscard]] std::string download_temp_path(std::string_view final_path);

// The parent folder of a path ("" for a bare name).
[[nodiscard]] std::string parent_path(std::string_view path);

}  // namespace ombrel
