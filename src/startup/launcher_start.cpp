#include "startup/launcher_start.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/platform.h"

namespace ombrel {

namespace {

using Clock = std::chrono::steady_clock;

// Reads from `report` until the word is complete, the pipe ends or `deadline` passes.
enum class Heard { Word, End, Nothing };
Heard listen(int report, Clock::time_point deadline) {
  std::string heard;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Heard::Nothing;
    pollfd ready{report, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return polled == 0 ? Heard::Nothing : Heard::End;
    char buffer[64];
    const ssize_t n = ::read(report, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Heard::End;
    heard.append(buffer, static_cast<std::size_t>(n));
    if (heard.size() >= LAUNCHER_STARTED_WORD.size()) {
      return heard.starts_with(LAUNCHER_STARTED_WORD) ? Heard::Word : Heard::End;
    }
    if (!std::string_view(LAUNCHER_STARTED_WORD).starts_with(heard)) return Heard::End;
  }
}

std::string how_it_ended(const ProcessEnd& end) {
  if (end.exited) return fmt::format("it exited with status {}", end.code);
  const char* name = ::strsignal(end.code);
  return name != nullptr ? fmt::format("it was ended by signal {}: {}", end.code, name)
                         : fmt::format("it was ended by signal {}", end.code);
}

}  // namespace

LauncherStart start_launcher_and_wait(const std::string& executable,
                                      std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  Result<WatchedProcess> started = start_watched_process(executable, {}, {}, LAUNCHER_STARTED_FD,
                                                         std::string(LAUNCHER_STARTED_FD_VARIABLE));
  if (!started.ok()) return {LauncherStart::Outcome::CannotStart, started.error()};
  const Heard heard = listen(started->report.get(), deadline);
  if (heard == Heard::Word) {
    leave_watched_process(started->pid);
    return {LauncherStart::Outcome::Started, {}};
  }
  const ProcessEnd end = stop_watched_process(started->pid);
  if (heard == Heard::Nothing) {
    const auto seconds = std::chrono::duration<double>(bound).count();
    return {LauncherStart::Outcome::Silent,
            fmt::format("it gave no sign of having started within {:g} seconds", seconds)};
  }
  return {LauncherStart::Outcome::NotStarted, how_it_ended(end)};
}

UniqueFd take_launcher_start_report() {
  const std::string name(LAUNCHER_STARTED_FD_VARIABLE);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return {};
  const std::string text(value);
  ::unsetenv(name.c_str());
  // Only the number its starter set; anything else names no pipe of ours.
  if (text != std::to_string(LAUNCHER_STARTED_FD)) return {};
  struct stat info {};
  if (::fstat(LAUNCHER_STARTED_FD, &info) != 0 || !S_ISFIFO(info.st_mode)) return {};
  // A pipe inherited by chance (from a shell, say) must not receive the word either: only a
  // writing end qualifies.
  const int flags = ::fcntl(LAUNCHER_STARTED_FD, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return {};
  (void)::fcntl(LAUNCHER_STARTED_FD, F_SETFD, FD_CLOEXEC);
  return UniqueFd(LAUNCHER_STARTED_FD);
}

void report_launcher_started(UniqueFd report) {
  if (!report.valid()) return;
  (void)write_all(report.get(), LAUNCHER_STARTED_WORD);
  (void)report.close();
}

}  // namespace ombrel
