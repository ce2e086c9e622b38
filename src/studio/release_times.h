#pragma once
// The release's own times in its manifest as the studio writes and audits them: when it was
// published (launchers with keys never go back past it) and, if the studio wants one, when it
// expires.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "formats/manifest.h"

namespace ombrel {

// Far beyond any sensible renewal period, and safe from overflow.
inline constexpr std::int64_t MAX_EXPIRY_DAYS = 3650;

// Sets `published` (the text of --published, checked, or `now`) and, with `expires_days`
// (the text of --expires), `expires` that many days later. A --published time more than the
// clock allowance ahead of `now` is refused unless `allow_future` (it is most likely a typo).
[[nodiscard]] Status set_release_times(Manifest& manifest,
                                       const std::optional<std::string>& published,
                                       const std::optional<std::string>& expires_days,
                                       std::int64_t now, bool allow_future = false);

// The number of days of --expires, 1 to MAX_EXPIRY_DAYS.
[[nodiscard]] Result<std::int64_t> parse_expiry_days(const std::string& text);

// Why a manifest with these times must not be signed at `now`: a time that launchers with
// release keys refuse, or (unless `allow_future`) a release time beyond the clock.
[[nodiscard]] Status check_times_for_signing(const std::optional<std::string>& published,
                                             const std::optional<std::string>& expires,
                                             std::int64_t now, bool allow_future);

// "Release time: …; expires …." for verify and audit ("undated", "no expiry" when absent).
[[nodiscard]] std::string release_times_line(const std::optional<std::string>& published,
                                             const std::optional<std::string>& expires);

// A release time worth a studio's attention at `now`, as audit lists it ("label: text").
struct ReleaseTimeNotice {
  std::string label;  // "expired", "warning", "bad release time", "future release time"
  std::string text;
  bool problem = false;  // launchers with keys refuse the release, or the time is wrong
};
// A time that is not one, a release time beyond the clock, an expiry past or less than a week
// away; in that order, at most one.
[[nodiscard]] std::optional<ReleaseTimeNotice> release_time_notice(
    const std::optional<std::string>& published, const std::optional<std::string>& expires,
    std::int64_t now);

}  // namespace ombrel
