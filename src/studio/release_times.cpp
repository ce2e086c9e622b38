#include "studio/release_times.h"

#include <fmt/format.h>

#include "common/file.h"
#include "formats/json_reader.h"
#include "studio/manifest_signing.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

Result<std::int64_t> parse_days(const std::string& text) {
  std::int64_t days = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || days > MAX_EXPIRY_DAYS) {
      return Error{fmt::format("--expires takes a number of days from 1 to {}, not '{}'",
                               MAX_EXPIRY_DAYS, printable_name(text))};
    }
    days = days * 10 + (c - '0');
  }
  if (text.empty() || days < 1 || days > MAX_EXPIRY_DAYS) {
    return Error{fmt::format("--expires takes a number of days from 1 to {}, not '{}'",
                             MAX_EXPIRY_DAYS, printable_name(text))};
  }
  return days;
}

}  // namespace

Status set_release_times(Manifest& manifest, const std::optional<std::string>& published,
                         const std::optional<std::string>& expires_days, std::int64_t now) {
  std::int64_t when = now;
  if (published) {
    const std::optional<std::int64_t> parsed = parse_utc_time(*published);
    if (!parsed) {
      return Error{fmt::format("--published takes a UTC time like 2026-12-17T10:00:00Z, not '{}'",
                               printable_name(*published))};
    }
    when = *parsed;
  }
  manifest.published = format_utc_time(when);
  manifest.expires.reset();
  if (expires_days) {
    const Result<std::int64_t> days = parse_days(*expires_days);
    if (!days.ok()) return Error{days.error()};
    manifest.expires = format_utc_time(when + days.value() * SECONDS_PER_DAY);
  }
  return Status::success();
}

std::string release_times_line(const std::optional<std::string>& published,
                               const std::optional<std::string>& expires) {
  return fmt::format("Release time: {}; {}.",
                     published ? printable_name(*published) : std::string("undated"),
                     expires ? "expires " + printable_name(*expires) : std::string("no expiry"));
}

std::optional<ExpiryNotice> expiry_notice(const std::optional<std::string>& expires,
                                          std::int64_t now) {
  constexpr std::int64_t WEEK = 7 * SECONDS_PER_DAY;
  if (!expires) return std::nullopt;
  const std::optional<std::int64_t> at = parse_utc_time(*expires);
  if (!at) {
    return ExpiryNotice{fmt::format("expiry \"{}\" is not a UTC time: launchers with release keys "
                                    "refuse this release",
                                    printable_name(*expires)),
                        true};
  }
  if (now > *at) {
    return ExpiryNotice{fmt::format("expired at {}: launchers with release keys refuse this "
                                    "release; renew it with 'ombrel-cli renew'",
                                    *expires),
                        true};
  }
  if (*at - now < WEEK) {
    return ExpiryNotice{fmt::format("expires at {}, in less than a week: renew it with "
                                    "'ombrel-cli renew' before then",
                                    *expires),
                        false};
  }
  return std::nullopt;
}

Result<std::string> renew_manifest_file(const std::string& path, const std::string& expires_days,
                                        std::int64_t now, const SigningKey& key) {
  const Result<std::int64_t> days = parse_days(expires_days);
  if (!days.ok()) return Error{days.error()};
  const Result<std::string> bytes = read_file(path, JsonReader::MAX_DOCUMENT_BYTES);
  if (!bytes.ok()) return Error{fmt::format("cannot read {}: {}", path, bytes.error())};
  MemorySource source(bytes.value());
  Result<Manifest> manifest = read_manifest(source);
  if (!manifest.ok()) {
    return Error{
        fmt::format("{} is not a manifest the launcher can read: {}", path, manifest.error())};
  }
  const std::string expires = format_utc_time(now + days.value() * SECONDS_PER_DAY);
  manifest->expires = expires;
  const std::string text = write_manifest(manifest.value());
  if (text.empty()) return Error{fmt::format("{} holds a text that is not UTF-8", path)};
  // Read back as a launcher reads it before it takes the name; the files stay as they were.
  const auto reads_back = [&](const std::string& temporary) -> Status {
    const Result<std::string> written = read_file(temporary, JsonReader::MAX_DOCUMENT_BYTES);
    if (!written.ok()) return Error{written.error()};
    MemorySource again(written.value());
    const Result<Manifest> reread = read_manifest(again);
    if (!reread.ok() || !(reread.value() == manifest.value())) {
      return Error{"the renewed manifest does not read back as written"};
    }
    return Status::success();
  };
  if (Status saved = replace_file(path, text, 0644, reads_back); !saved.ok()) {
    return Error{fmt::format("cannot write {}: {}", path, saved.error())};
  }
  const Result<std::string> signed_path = sign_manifest_file(path, key);
  if (!signed_path.ok()) return Error{signed_path.error()};
  return expires;
}

}  // namespace ombrel
