#pragma once
// The text of launcher.log: one line per event, a UTC time first. Pure functions, so every
// line's shape is tested without a clock or a disk.

#include <chrono>
#include <string>
#include <string_view>

#include "report/events.h"

namespace ombrel {

// Longer lines are cut (on a character boundary) and end in "…": one event can never fill the
// log.
inline constexpr std::size_t MAX_LOG_LINE = 4096;

// "2025-03-04T10:15:02.123Z".
[[nodiscard]] std::string utc_timestamp(std::chrono::system_clock::time_point when);

// The event's text, without time and line break. Every text that came from the server, the
// disk or the environment is escaped (escape_unprintable), so an event is always one line.
[[nodiscard]] std::string format_event(const Event& event);

// Time, text and "\n"; credentials in addresses removed, cut at MAX_LOG_LINE.
[[nodiscard]] std::string log_line(std::chrono::system_clock::time_point when, const Event& event);

// "12.3 MB/s" from bytes and seconds (MB = 1,048,576 bytes); "- MB/s" when no time passed.
[[nodiscard]] std::string rate_text(std::uint64_t bytes, Seconds took);

}  // namespace ombrel
