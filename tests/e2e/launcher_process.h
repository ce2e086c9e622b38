#pragma once
// Runs the real programs for end-to-end tests and reads what they leave behind.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ombrel::e2e {

struct ProcessResult {
  int exit_code = -1;  // -1: killed (time-out) or a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;  // nullopt: unset the variable
  std::string working_dir;                                // empty: inherit
  double timeout_seconds = 60;
};

// Runs `program` and waits for it, killing it after the time-out.
ProcessResult run_program(const std::string& program, const RunOptions& options);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  [[nodiscard]] bool empty() const { return width == 0; }
  // Pixel at (x, y) as 0xRRGGBBAA.
  [[nodiscard]] unsigned pixel(int x, int y) const;
  [[nodiscard]] int red(int x, int y) const { return static_cast<int>(pixel(x, y) >> 24); }
  [[nodiscard]] int green(int x, int y) const {
    return static_cast<int>((pixel(x, y) >> 16) & 255);
  }
  [[nodiscard]] int blue(int x, int y) const { return static_cast<int>((pixel(x, y) >> 8) & 255); }
};

// Decodes a PNG file; empty when it cannot.
Picture read_png(const std::string& path);

using ombrel::test::TempDir;

// True when an X display is reachable (the e2e tests need one; scripts/test starts Xvfb).
bool display_available();

// Screenshot mode of the launcher: runs it with --screenshot=<dir>/shot.png and the given extra
// arguments, with OMBREL_LAUNCHER_DATA in `data_dir` and an unreachable update server.
ProcessResult take_screenshot(const std::string& out_png, const std::vector<std::string>& extra,
                              const std::string& data_dir);

}  // namespace ombrel::e2e
