#pragma once
// What stands where a release puts a file: a file where the release now has a folder, or a
// folder where it now has a file. What the launcher installed itself goes; what it did not is
// never deleted silently.

#include <string>
#include <string_view>

#include "common/result.h"
#include "update/verified_cache_table.h"

namespace ombrel {

// Clears the way for the game file `relative` (a validated manifest path) below `game_folder`:
// a non-folder where one of its folders goes, or a folder where the file goes, is removed when
// `cache` holds a record for every file of it (the launcher installed it in this folder).
// Anything else at a folder's name fails, naming it; a foreign folder at the file's own name is
// left for the move into place to report.
[[nodiscard]] Status make_way(const std::string& game_folder, std::string_view relative,
                              VerifiedCacheTable& cache);

}  // namespace ombrel
