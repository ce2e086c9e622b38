#include "release/release_time_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

Status read_member(const char* member, const std::optional<std::string>& text,
                   std::optional<std::int64_t>& seconds) {
  if (!text) return Status::success();
  seconds = parse_utc_time(*text);
  if (seconds) return Status::success();
  return Error{fmt::format("`{}` \"{}\" is not a UTC time like 2026-12-17T10:00:00Z", member,
                           escape_unprintable(*text))};
}

}  // namespace

Result<ReleaseTimeValues> read_release_times(const std::optional<std::string>& published,
                                             const std::optional<std::string>& expires) {
  ReleaseTimeValues values;
  if (Status read = read_member("published", published, values.published); !read.ok()) {
    return Error{read.error()};
  }
  if (Status read = read_member("expires", expires, values.expires); !read.ok()) {
    return Error{read.error()};
  }
  return values;
}

std::int64_t time_to_remember(std::int64_t published, std::int64_t now) {
  return std::min(published, now);
}

bool is_beyond_clock(std::int64_t published, std::int64_t now) {
  return published > now + CLOCK_ALLOWANCE_SECONDS;
}

Expiry judge_expiry(std::int64_t expires, std::int64_t now) {
  if (now > expires + CLOCK_ALLOWANCE_SECONDS) return Expiry::Refused;
  return now > expires ? Expiry::Passed : Expiry::Ahead;
}

}  // namespace ombrel
