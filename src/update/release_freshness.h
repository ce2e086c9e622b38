#pragma once
// Signed releases that cannot be rolled back: a launcher with release keys remembers, per data
// folder, the newest release time it accepted, and refuses a signed manifest older than that
// (or undated once a dated one was accepted) and one past its expiry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "formats/data_folder.h"
#include "formats/manifest.h"
#include "release/release_time_check.h"

namespace ombrel {

inline constexpr std::string_view ROLLBACK_TEXT =
    "The update information is older than the release already installed; try again later.";
inline constexpr std::string_view EXPIRED_TEXT =
    "The update information has expired; try again later.";

struct FreshnessRefusal {
  std::string message;  // the player's sentence
  std::string cause;    // the precise reason, for the log and the command line
};

// The verdict on a verified manifest's release time and expiry, as written: nothing, or why it
// is refused. `remembered` is the newest release time accepted before (nothing when none was, or
// the file was unreadable), `now` the system clock, both in seconds since 1970. A time that is
// not one is bad update information, not a rollback or an expiry. `accepted`, when given,
// receives the release time as read when the release is not refused (nothing when undated).
[[nodiscard]] std::optional<FreshnessRefusal> judge_freshness(
    const std::optional<std::string>& published_text,
    const std::optional<std::string>& expires_text, std::optional<std::int64_t> remembered,
    std::int64_t now, std::optional<std::int64_t>* accepted = nullptr);

// The same for a manifest's own times.
[[nodiscard]] inline std::optional<FreshnessRefusal> judge_freshness(
    const Manifest& manifest, std::optional<std::int64_t> remembered, std::int64_t now) {
  return judge_freshness(manifest.published, manifest.expires, remembered, now);
}

// The newest release time accepted for this data folder; nothing when none was, the file cannot
// be read as a whole, or the time lies beyond the clock `now` (written by a launcher that
// remembered a far-future release as it was dated): then the launcher starts from nothing.
[[nodiscard]] std::optional<std::int64_t> load_accepted_release_time(const std::string& data_dir,
                                                                     std::int64_t now);

// Records `published`, taken at most as the clock `now` (time_to_remember), when it is newer than
// what is recorded: a small file, replaced in one step and flushed.
[[nodiscard]] Status remember_accepted_release_time(const std::string& data_dir,
                                                    std::int64_t published, std::int64_t now);

// Whether `candidate` is a greater version than `running`, both dotted decimal numbers
// ("0.1.10" > "0.1.9", "1.0" == "1.0.0"); nothing when either is not such a number.
[[nodiscard]] std::optional<bool> is_newer_version(std::string_view candidate,
                                                   std::string_view running);

}  // namespace ombrel
