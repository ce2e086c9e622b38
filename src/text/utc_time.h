#pragma once
// Times as a release states them: RFC 3339 in UTC to the second ("2026-12-17T10:00:00Z").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

// Seconds since 1970-01-01T00:00:00Z of exactly "YYYY-MM-DDTHH:MM:SSZ" (years 1970 to 9999, a
// real date and time of day); nothing for any other text.
[[nodiscard]] std::optional<std::int64_t> parse_utc_time(std::string_view text);

// The system clock in whole seconds since 1970.
[[nodiscard]] std::int64_t utc_seconds_now();

// The same form of `seconds` since 1970 (clamped to the years 1970 to 9999).
[[nodiscard]] std::string format_utc_time(std::int64_t seconds);

}  // namespace ombrel
