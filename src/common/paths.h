#pragma once
// Path text helpers: pure string work on "/"-separated paths, no file-system access.

#include <string>
#include <string_view>

namespace ombrel {

// Joins like the platform's path rules: "/" only between a non-empty base and a component that
// is not absolute; an absolute component replaces the base.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view component);

// The parent folder of a path ("" for a bare name).
[[nodiscard]] std::string parent_path(std::string_view path);

// The last normal component, ignoring trailing separators and "." components ("" for "..").
[[nodiscard]] std::string_view last_component(std::string_view path);

// Replaces the text after the last "." of the final name component with `extension`; a name
// without one (or whose only "." is its first character) gets "." and `extension` added.
[[nodiscard]] std::string replace_extension(std::string_view path, std::string_view extension);

}  // namespace ombrel
