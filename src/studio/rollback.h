#pragma once
// A rollback: a new release made from an older one's manifest with a new release time, so that
// launchers with release keys (which never go back to an older release time) take it too.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "formats/manifest.h"

namespace ombrel {

// `older`'s game (version, patch notes, every platform's files) with the release time
// `published` (checked; default `now`) and, with `expires_days`, an expiry that many days later.
// The launcher records of `current` (the live manifest, when there is one) are kept: a rollback
// brings back the game, not an older launcher. Refused when the new time is not later than
// `current`'s, or when the macos build of `older` names no store (its files were served by path,
// and later releases replaced them: publish its folder again instead).
[[nodiscard]] Result<Manifest> make_rollback(const Manifest& older,
                                             const std::optional<Manifest>& current,
                                             const std::optional<std::string>& published,
                                             const std::optional<std::string>& expires_days,
                                             std::int64_t now);

// Every file and chunk index of `build` that is not in the release folder `release_folder`
// (ending in "/" or empty) as its store and chunks/ hold them; one line each, empty when all
// are there.
[[nodiscard]] std::vector<std::string> missing_from_release_folder(
    const PlatformBuild& build, const std::string& release_folder);

}  // namespace ombrel
