#pragma once
// Where publish writes must lie outside the folder it publishes: a manifest or chunk index
// written among the game files would be listed as a game file by the next publish.

#include <string>
#include <string_view>

#include "common/result.h"

namespace ombrel {

// Whether `path` lies inside `folder` or is the folder itself, both taken through the links of
// the part that exists (a path not written yet is resolved through its nearest existing folder;
// a relative one from the current folder). False when `folder` cannot be resolved: listing it
// fails later with its own message.
[[nodiscard]] bool lies_inside(const std::string& path, const std::string& folder);

// Success, or an error naming `what` (for example "the manifest manifest.json") and `folder`.
[[nodiscard]] Status check_output_outside(const std::string& path, const std::string& folder,
                                          std::string_view what);

}  // namespace ombrel
