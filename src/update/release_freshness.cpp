#include "update/release_freshness.h"

#include <vector>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "report/player_sentences.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr std::size_t MAX_STATE_BYTES = 256;
constexpr std::string_view STATE_PREFIX = "{\"published\": \"";
constexpr std::string_view STATE_SUFFIX = "\"}\n";

FreshnessRefusal rollback(std::string cause) {
  return {std::string(ROLLBACK_TEXT), std::move(cause)};
}

// The parts of a dotted decimal version, or nothing.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Nine digits keep a part at 999999999 or less, so the sum below cannot overflow. The empty
    // test refuses "", "1..2" and "1.", whose last part is empty.
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<FreshnessRefusal> judge_freshness(const std::optional<std::string>& published_text,
                                                const std::optional<std::string>& expires_text,
                                                std::optional<std::int64_t> remembered,
                                                std::int64_t now,
                                                std::optional<std::int64_t>* accepted) {
  const Result<ReleaseTimeValues> times = read_release_times(published_text, expires_text);
  if (!times.ok()) {
    return FreshnessRefusal{bad_update_text(times.error()), times.error()};
  }
  const std::optional<std::int64_t> published = times->published;
  if (remembered && !published) {
    return rollback(
        fmt::format("an undated release after the release of {}", format_utc_time(*remembered)));
  }
  if (remembered && published && *published < *remembered) {
    return rollback(fmt::format("the release of {} is older than the release of {}",
                                *published_text, format_utc_time(*remembered)));
  }
  if (const std::optional<std::int64_t> expires = times->expires;
      expires && judge_expiry(*expires, now) == Expiry::Refused) {
    return FreshnessRefusal{std::string(EXPIRED_TEXT),
                            fmt::format("the release expired at {}; this machine's clock says {}",
                                        *expires_text, format_utc_time(now))};
  }
  if (accepted != nullptr) *accepted = published;
  return std::nullopt;
}

std::optional<std::int64_t> load_accepted_release_time(const std::string& data_dir,
                                                       std::int64_t now) {
  const Result<std::string> text =
      read_file(join_path(data_dir, ACCEPTED_RELEASE_FILE), MAX_STATE_BYTES);
  if (!text.ok()) return std::nullopt;
  const std::string_view content = text.value();
  if (!content.starts_with(STATE_PREFIX) || !content.ends_with(STATE_SUFFIX)) return std::nullopt;
  const std::optional<std::int64_t> time = parse_utc_time(content.substr(
      STATE_PREFIX.size(), content.size() - STATE_PREFIX.size() - STATE_SUFFIX.size()));
  if (time && is_beyond_clock(*time, now)) return std::nullopt;
  return time;
}

Status remember_accepted_release_time(const std::string& data_dir, std::int64_t published,
                                      std::int64_t now) {
  published = time_to_remember(published, now);
  const std::optional<std::int64_t> recorded = load_accepted_release_time(data_dir, now);
  if (recorded && *recorded >= published) return Status::success();
  if (Status made = create_folders(data_dir); !made.ok()) return made;
  std::string text(STATE_PREFIX);
  text += format_utc_time(published);
  text += STATE_SUFFIX;
  return replace_file(join_path(data_dir, ACCEPTED_RELEASE_FILE), text);
}

std::optional<bool> is_newer_version(std::string_view candidate, std::string_view running) {
  const auto a = version_parts(candidate);
  const auto b = version_parts(running);
  // Nothing is a different answer from false: launcher_build_wanted leaves a notice for the player
  // in this case, but skips an older or equal version silently.
  if (!a || !b) return std::nullopt;
  const std::size_t n = std::max(a->size(), b->size());
  for (std::size_t i = 0; i < n; ++i) {
    // A missing part counts as 0, so "1.2" against "1.2.1" compares 0 with 1 at the third part and
    // is not newer.
    const std::uint64_t x = i < a->size() ? (*a)[i] : 0;
    const std::uint64_t y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace ombrel
