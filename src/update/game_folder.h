#pragma once
// Which folder the game lives in for this run.

#include <optional>
#include <string>

#include "common/result.h"

namespace ombrel {

// A chosen folder is created and recorded in install.json first. Then the recorded folder is used
// when it exists; otherwise the default folder "game" in the data directory, recorded only when
// install.json was unusable and that folder already exists. A recorded folder that is missing
// (an unplugged drive) stays recorded, so a later run goes back to it.
[[nodiscard]] Result<std::string> resolve_game_folder(
    const std::optional<std::string>& chosen_install_folder);

}  // namespace ombrel
