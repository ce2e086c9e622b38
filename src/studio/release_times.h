#pragma once
// The release's own times in its manifest: when it was published (launchers with keys never go
// back past it) and, if the studio wants one, when it expires; and renewing the expiry of a
// published manifest.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "crypto/signing_key.h"
#include "formats/manifest.h"

namespace ombrel {

// Far beyond any sensible renewal period, and safe from overflow.
inline constexpr std::int64_t MAX_EXPIRY_DAYS = 3650;

// Sets `published` (the text of --published, checked, or `now`) and, with `expires_days`
// (the text of --expires), `expires` that many days later.
[[nodiscard]] Status set_release_times(Manifest& manifest,
                                       const std::optional<std::string>& published,
                                       const std::optional<std::string>& expires_days,
                                       std::int64_t now);

// "Release time: …; expires …." for verify and audit ("undated", "no expiry" when absent).
[[nodiscard]] std::string release_times_line(const std::optional<std::string>& published,
                                             const std::optional<std::string>& expires);

// An expiry worth a studio's attention at `now`: past (launchers with keys refuse the release),
// unreadable, or less than a week away.
struct ExpiryNotice {
  std::string text;
  bool passed = false;  // the release is refused by launchers with keys
};
[[nodiscard]] std::optional<ExpiryNotice> expiry_notice(const std::optional<std::string>& expires,
                                                        std::int64_t now);

// Reads the manifest at `path` with the launcher's reader, sets its expiry to `expires_days`
// days from `now` (nothing else changes), replaces it and signs it again with `key`. Returns the
// new expiry.
[[nodiscard]] Result<std::string> renew_manifest_file(const std::string& path,
                                                      const std::string& expires_days,
                                                      std::int64_t now, const SigningKey& key);

}  // namespace ombrel
