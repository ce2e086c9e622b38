#pragma once
// What the player is told when the launcher's own update did not happen.

#include <string>
#include <string_view>

namespace ombrel {

// The notice shown when the launcher's own update failed.
[[nodiscard]] std::string skipped_update_notice(std::string_view executable_path,
                                                std::string_view failure);

}  // namespace ombrel
