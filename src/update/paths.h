#pragma once
// Path helpers of the update engine.

#include <string>
#include <string_view>

namespace ombrel {

// Replaces the text after the last "." of the final name component with `extension`; a name
// without one (or whose only "." is its first character) gets "." and `extension` added.
[[nodiscard]] std::string replace_extension(std::string_view path, std::string_view extension);

// The parent folder of a path ("" for a bare name).
[[nodiscard]] std::string parent_path(std::string_view path);

}  // namespace ombrel
