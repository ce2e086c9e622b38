#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// The public keys (base64) that this build was configured with; empty for a build without
// signed releases.
[[nodiscard]] std::vector<std::string> built_in_release_keys();

// Splits a comma-separated list of keys, dropping empty items.
[[nodiscard]] std::vector<std::string> split_release_keys(std::string_view list);

}  // namespace ombrel
