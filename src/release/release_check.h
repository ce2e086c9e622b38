#pragma once
// The whole platform build checked before any file is touched: a manifest that names one file
// twice, reaches outside the game folder or collides with the engine's own temporary names
// fails the run here, naming the entry, instead of half-way through the install.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "formats/manifest.h"

namespace ombrel {

// `path` with empty and "." components dropped: the file it names inside the game folder.
[[nodiscard]] std::string normalized_path(std::string_view path);

// A path the engine may use: safe (see is_safe_relative_path) and free of control characters.
[[nodiscard]] bool is_usable_path(std::string_view path);

struct BuildProblem {
  std::string path;         // the entry it is about
  std::string run_message;  // what a run that meets it fails with
  std::string reason;       // the same, said of `path`, for publish's list
};
// Takes each problem; false stops the search.
using BuildProblemSink = std::function<bool(BuildProblem&&)>;

// Every reason the launcher would refuse a build with these files, in the order the checks find
// them. One rule set for the run and for publish, so publish never writes what a run refuses.
void find_build_problems(const std::vector<FileEntry>& files, const BuildProblemSink& take);

// Success, or the run's message ("Unsafe path in update: …" / "Bad update information: …").
[[nodiscard]] Status validate_build(const PlatformBuild& build);

}  // namespace ombrel
