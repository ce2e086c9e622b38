#pragma once
// The release's own times as a manifest states them (`published`, `expires`), read by one rule
// everywhere: the launcher that judges them, and the studio's commands that write, sign, renew
// and audit them. A text the launcher would refuse is never signed.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace ombrel {

// Clocks of players and studio differ: a time counts as past or future only this far beyond it.
inline constexpr std::int64_t CLOCK_ALLOWANCE_SECONDS = 3600;

struct ReleaseTimeValues {
  std::optional<std::int64_t> published;  // seconds since 1970; nothing when absent
  std::optional<std::int64_t> expires;
};

// A manifest's `published` and `expires` (each may be absent) read as UTC times, or what is
// wrong, naming the member:
// "`published` \"2026-12-17t10:00:00z\" is not a UTC time like 2026-12-17T10:00:00Z".
[[nodiscard]] Result<ReleaseTimeValues> read_release_times(
    const std::optional<std::string>& published, const std::optional<std::string>& expires);

// The time a release is remembered as once accepted at `now`: never later than the clock, so
// that a mistyped far-future date cannot shut out every correct release after it.
[[nodiscard]] std::int64_t time_to_remember(std::int64_t published, std::int64_t now);

// Whether a release time lies further ahead of the clock `now` than clocks differ.
[[nodiscard]] bool is_beyond_clock(std::int64_t published, std::int64_t now);

// Where the clock `now` stands against a release's expiry `expires`.
enum class Expiry {
  Ahead,    // not passed
  Passed,   // passed, by no more than clocks differ: launchers still accept the release
  Refused,  // passed by more than that: launchers with release keys refuse the release
};
[[nodiscard]] Expiry judge_expiry(std::int64_t expires, std::int64_t now);

}  // namespace ombrel
