#include "launcher_window.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "local_release.h"

namespace ombrel::e2e {

ProcessResult xdotool(const std::vector<std::string>& args, double limit_seconds) {
  RunOptions options;
  options.args = args;
  options.timeout_seconds = limit_seconds;
  return run_program("/usr/bin/xdotool", options);
}

std::string launcher_window(const std::string& data, double limit_seconds) {
  using Clock = std::chrono::steady_clock;
  const std::string marker = std::string(1, '\0') + "OMBREL_LAUNCHER_DATA=" + data + '\0';
  const auto give_up = Clock::now() + std::chrono::duration<double>(limit_seconds);
  std::string pid;
  while (pid.empty() && Clock::now() < give_up) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (('\0' + read_file(entry.path() / "environ")).find(marker) != std::string::npos) {
        pid = name;
        break;
      }
    }
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid.empty()) return {};
  // xdotool matches any one of its conditions unless told --all: by name alone, the first
  // launcher listed would do. A search ends with an X error when another test's window goes away
  // while it looks at it, so it is simply asked again until the window shows.
  while (Clock::now() < give_up) {
    const ProcessResult found =
        xdotool({"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Ombrel Online$"},
                limit_seconds);
    const std::string window = found.out.substr(0, found.out.find('\n'));
    if (found.exit_code == 0 && !window.empty()) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace ombrel::e2e
