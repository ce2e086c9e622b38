#pragma once
// Fixed sample states for store screenshots, shown without any server.

#include <string_view>

#include "state/launcher_state.h"

namespace ombrel {

// The named sample; names outside the known set give the checking sample.
[[nodiscard]] LauncherState demonstration_state(std::string_view name);

}  // namespace ombrel
