#include "report/event_format.h"

#include <ctime>

#include <fmt/format.h>

#include "text/byte_size.h"
#include "text/credentials.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

std::string esc(std::string_view text) {
  return escape_unprintable(text);
}

// An argument of a command line: quoted, so spaces and empty arguments stay visible.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : esc(text)) {
    // A quote inside the text becomes \x22, so a bare quote can only open or close an argument:
    // a"b is written as "a\x22b".
    if (c == '"') {
      out += "\\x22";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string seconds(Seconds took) {
  return fmt::format("{:.3f} s", took.count());
}

std::string text_of(const RunStarted& e) {
  return fmt::format("start: {} {}, platform {} on {}, server {}, data {}", esc(e.program),
                     esc(e.version), esc(e.platform), esc(e.system), esc(e.base_url),
                     esc(e.data_dir));
}

std::string text_of(const ManifestFetched& e) {
  return fmt::format("manifest: version {}, {} files, {}, fetched in {}", esc(e.version), e.files,
                     size_text(e.bytes), seconds(e.took));
}

std::string text_of(const ReleaseTimes& e) {
  std::string out = "release: ";
  out += e.published ? "published " + esc(*e.published) : std::string("undated");
  if (e.expires) out += ", expires " + esc(*e.expires);
  // Without release keys the times are printed as the manifest states them, though nothing has
  // judged them.
  if (!e.checked) out += " (not checked: no release keys)";
  if (!e.refusal.empty()) out += "; refused: " + esc(e.refusal);
  return out;
}

std::string text_of(const GameFolderChosen& e) {
  return fmt::format("game folder: {}", esc(e.path));
}

std::string text_of(const CheckFinished& e) {
  return fmt::format(
      "check: {} files: {} correct from the cache, {} hashed, {} to download; {} hashed in {} "
      "({})",
      e.files, e.from_cache, e.hashed, e.to_download, size_text(e.hashed_bytes), seconds(e.took),
      rate_text(e.hashed_bytes, e.took));
}

std::string text_of(const FileDownloaded& e) {
  return fmt::format("download: {}, {} bytes in {} ({})", esc(e.path), e.bytes, seconds(e.took),
                     rate_text(e.bytes, e.took));
}

std::string text_of(const DownloadsFinished& e) {
  return fmt::format("downloads: {} files, {} bytes in {} ({}), at most {} at once over {}",
                     e.files, e.bytes, seconds(e.took), rate_text(e.bytes, e.took),
                     e.most_in_flight, e.http_version.empty() ? "-" : esc(e.http_version));
}

std::string text_of(const FilePatched& e) {
  std::string from;
  for (const std::string& path : e.reused_from)
    from += (from.empty() ? " from " : ", ") + esc(path);
  return fmt::format("patch: {}: {} fetched in {} requests, {} reused{} ({})", esc(e.path),
                     size_text(e.fetched_bytes), e.requests, size_text(e.reused_bytes), from,
                     seconds(e.took));
}

std::string text_of(const FileCopied& e) {
  return fmt::format("copy: {}: {} from {}, {} in {}", esc(e.path), e.cloned ? "cloned" : "copied",
                     esc(e.from), size_text(e.bytes), seconds(e.took));
}

std::string text_of(const CopyGaveWay& e) {
  return fmt::format("copy: {}: downloading instead of copying {}: {}", esc(e.path), esc(e.from),
                     esc(e.cause));
}

std::string text_of(const PatchFellBack& e) {
  return fmt::format("patch: {}: downloading the whole file instead: {}", esc(e.path),
                     esc(e.cause));
}

std::string text_of(const ExecuteBitsRestored& e) {
  return fmt::format("repair: {}: execute bits given back", esc(e.path));
}

std::string text_of(const SignatureRefused& e) {
  return fmt::format("signature refused: {}", esc(e.cause));
}

std::string text_of(const ReleaseChanged& e) {
  return fmt::format("release changed on the server during the run; starting again with it: {}",
                     esc(e.failure));
}

std::string text_of(const LauncherUpdateProgress& e) {
  switch (e.step) {
    case LauncherUpdateStep::Downloading:
      return fmt::format("launcher update: downloading {} from {}", esc(e.version), esc(e.address));
    case LauncherUpdateStep::Installed:
      return fmt::format("launcher update: {} verified and in place", esc(e.version));
    case LauncherUpdateStep::Restarting:
      return fmt::format("launcher update: starting {}", esc(e.version));
    case LauncherUpdateStep::Restored:
      return fmt::format("launcher update: {} did not start; the previous build is back in place",
                         esc(e.version));
    case LauncherUpdateStep::RestoreFailed:
      return fmt::format(
          "launcher update: {} did not start, and the previous build could not be "
          "put back: {}",
          esc(e.version), esc(e.failure));
  }
  // Reached only when step holds none of the values listed above; the function must still return a
  // text.
  return "launcher update";
}

std::string text_of(const LauncherUpdateEnded& e) {
  switch (e.outcome) {
    case LauncherUpdateOutcome::Restarted:
      return fmt::format("launcher update: {} started; this launcher closes", esc(e.version));
    case LauncherUpdateOutcome::AlreadyCurrent:
      return fmt::format("launcher update: not needed, this build already is {}'s", esc(e.version));
    case LauncherUpdateOutcome::Failed:
      return fmt::format("launcher update failed: {}", esc(e.failure));
  }
  return "launcher update";
}

std::string text_of(const RunEnded& e) {
  switch (e.outcome) {
    case RunOutcome::Ready:
      return fmt::format("ready: {} Game: {}", esc(e.message), esc(e.game_executable));
    case RunOutcome::Failed:
      return fmt::format("failed: {}", esc(e.message));
    case RunOutcome::Stopped:
      return "stopped: the run was asked to stop";
    case RunOutcome::Restarting:
      return "restarting: the new launcher takes over";
  }
  return "run ended";
}

std::string text_of(const GameStart& e) {
  std::string command = quoted(e.program);
  for (const std::string& arg : e.args) command += " " + quoted(arg);
  if (e.failure) return fmt::format("play: {}: not started: {}", command, esc(*e.failure));
  return fmt::format("play: {}: started", command);
}

std::string text_of(const WindowClosed& e) {
  return fmt::format("window closed during a run, showing: {}", esc(e.status));
}

// Cuts `line` to at most `limit` bytes without splitting a UTF-8 character, marking the cut.
std::string cut(std::string line, std::size_t limit) {
  if (line.size() <= limit) return line;
  constexpr std::string_view MARK = "…";
  // The mark takes three bytes in UTF-8, so limit must be at least that or this subtraction wraps
  // round. With a limit of 4095, end starts at 4092. While the byte there is a continuation byte
  // (10xxxxxx), the loop steps back to the character's first byte, and the resize then drops that
  // character whole.
  std::size_t end = limit - MARK.size();
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  line += MARK;
  return line;
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  // Splits the milliseconds into whole seconds for the calendar and a rest for the fraction:
  // 1741083302123 gives 1741083302 and 123, printed as 2025-03-04T10:15:02.123Z.
  const std::time_t whole = static_cast<std::time_t>(since_epoch.count() / 1000);
  const auto millis = static_cast<int>(since_epoch.count() % 1000);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, where gmtime would share one between threads. It fails
  // when the year does not fit, and the placeholder keeps the usual width.
  if (::gmtime_r(&whole, &parts) == nullptr) return "0000-00-00T00:00:00.000Z";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     millis);
}

std::string format_event(const Event& event) {
  // An event type added to the variant without a text_of overload fails to compile here.
  return std::visit([](const auto& e) { return text_of(e); }, event);
}

std::string log_line(std::chrono::system_clock::time_point when, const Event& event) {
  // Credentials go before the cut, which could otherwise leave part of an address that is no
  // longer recognised as one. The limit is one byte short of MAX_LOG_LINE to leave room for the
  // line break, which is added last so that cutting cannot remove it.
  std::string line =
      cut(without_credentials(utc_timestamp(when) + " " + format_event(event)), MAX_LOG_LINE - 1);
  line.push_back('\n');
  return line;
}

std::string rate_text(std::uint64_t bytes, Seconds took) {
  if (took.count() <= 0.0) return "- MB/s";
  return size_text(static_cast<double>(bytes) / took.count()) + "/s";
}

}  // namespace ombrel
