#include "studio/release_times.h"

#include <fmt/format.h>

#include "release/release_time_check.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::string_view FUTURE_OPTION = "--allow-future-release-time";

std::string beyond_clock_text(std::string_view what, std::int64_t published, std::int64_t now) {
  return fmt::format(
      "{} {} is more than an hour ahead of this machine's clock ({}): launchers that remember "
      "release times as dated would refuse every release dated before it. Give {} if it is "
      "meant",
      what, format_utc_time(published), format_utc_time(now), FUTURE_OPTION);
}

}  // namespace

Result<std::int64_t> parse_expiry_days(const std::string& text) {
  std::int64_t days = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || days > MAX_EXPIRY_DAYS) {
      days = 0;
      break;
    }
    days = days * 10 + (c - '0');
  }
  if (days < 1 || days > MAX_EXPIRY_DAYS) {
    return Error{fmt::format("--expires takes a number of days from 1 to {}, not '{}'",
                             MAX_EXPIRY_DAYS, escape_unprintable(text))};
  }
  return days;
}

Status set_release_times(Manifest& manifest, const std::optional<std::string>& published,
                         const std::optional<std::string>& expires_days, std::int64_t now,
                         bool allow_future) {
  std::int64_t when = now;
  if (published) {
    const std::optional<std::int64_t> parsed = parse_utc_time(*published);
    if (!parsed) {
      return Error{fmt::format("--published takes a UTC time like 2026-12-17T10:00:00Z, not '{}'",
                               escape_unprintable(*published))};
    }
    if (!allow_future && is_beyond_clock(*parsed, now)) {
      return Error{beyond_clock_text("--published", *parsed, now)};
    }
    when = *parsed;
  }
  manifest.published = format_utc_time(when);
  manifest.expires.reset();
  if (expires_days) {
    const Result<std::int64_t> days = parse_expiry_days(*expires_days);
    if (!days.ok()) return Error{days.error()};
    manifest.expires = format_utc_time(when + days.value() * SECONDS_PER_DAY);
  }
  return Status::success();
}

Status check_times_for_signing(const std::optional<std::string>& published,
                               const std::optional<std::string>& expires, std::int64_t now,
                               bool allow_future) {
  const Result<ReleaseTimeValues> times = read_release_times(published, expires);
  if (!times.ok()) {
    return Error{fmt::format("{}: launchers with release keys would refuse it", times.error())};
  }
  if (!allow_future && times->published && is_beyond_clock(*times->published, now)) {
    return Error{beyond_clock_text("its release time", *times->published, now)};
  }
  return Status::success();
}

std::string release_times_line(const std::optional<std::string>& published,
                               const std::optional<std::string>& expires) {
  return fmt::format(
      "Release time: {}; {}.", published ? escape_unprintable(*published) : std::string("undated"),
      expires ? "expires " + escape_unprintable(*expires) : std::string("no expiry"));
}

std::optional<ReleaseTimeNotice> release_time_notice(const std::optional<std::string>& published,
                                                     const std::optional<std::string>& expires,
                                                     std::int64_t now) {
  constexpr std::int64_t WEEK = 7 * SECONDS_PER_DAY;
  const Result<ReleaseTimeValues> times = read_release_times(published, expires);
  if (!times.ok()) {
    return ReleaseTimeNotice{
        "bad release time",
        fmt::format("{}: launchers with release keys refuse this release", times.error()), true};
  }
  if (times->published && is_beyond_clock(*times->published, now)) {
    return ReleaseTimeNotice{
        "future release time",
        fmt::format("published {} is more than an hour ahead of this machine's clock ({}): "
                    "launchers that remember release times as dated refuse every release dated "
                    "before it",
                    *published, format_utc_time(now)),
        true};
  }
  const std::optional<std::int64_t> at = times->expires;
  if (!at) return std::nullopt;
  switch (judge_expiry(*at, now)) {
    case Expiry::Refused:
      return ReleaseTimeNotice{"expired",
                               fmt::format("expired at {}: launchers with release keys refuse this "
                                           "release; renew it with 'ombrel-cli renew'",
                                           *expires),
                               true};
    case Expiry::Passed:
      // Launchers allow for clocks that differ; the studio hears of it the moment it has passed.
      return ReleaseTimeNotice{
          "expired",
          fmt::format("expired at {}: launchers with release keys refuse this release after {}; "
                      "renew it with 'ombrel-cli renew'",
                      *expires, format_utc_time(*at + CLOCK_ALLOWANCE_SECONDS)),
          true};
    case Expiry::Ahead:
      break;
  }
  if (*at - now < WEEK) {
    return ReleaseTimeNotice{"warning",
                             fmt::format("expires at {}, in less than a week: renew it with "
                                         "'ombrel-cli renew' before then",
                                         *expires),
                             false};
  }
  return std::nullopt;
}

}  // namespace ombrel
