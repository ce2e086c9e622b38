#pragma once
// The whole platform build checked before any file is touched: a manifest that names one file
// twice, reaches outside the game folder or collides with the engine's own temporary names
// fails the run here, naming the entry, instead of half-way through the install.

#include <string>
#include <string_view>

#include "common/result.h"
#include "formats/manifest.h"

namespace ombrel {

// `path` with empty and "." components dropped: the file it names inside the game folder.
[[nodiscard]] std::string normalized_path(std::string_view path);

// A path the engine may use: safe (see is_safe_relative_path) and free of control characters.
[[nodiscard]] bool is_usable_path(std::string_view path);

// Success, or the run's message ("Unsafe path in update: …" / "Bad update information: …").
[[nodiscard]] Status validate_build(const PlatformBuild& build);

}  // namespace ombrel
