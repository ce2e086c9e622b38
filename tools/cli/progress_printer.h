#pragma once
// Progress on standard error while bytes move: on a terminal one line redrawn in place (a new
// line for each file), at most four times a second; otherwise a plain line for each file and at
// most one more a second.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/progress_estimate.h"

namespace ombrel {

class ProgressPrinter {
 public:
  explicit ProgressPrinter(std::FILE* out);
  ~ProgressPrinter() { finish(); }
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  // What happens now. `subject` names the step (a file); a new subject always gets its line.
  // With `total` > 0 the bytes, rate and time left follow the message. Texts are escaped here.
  // `reused` of `done` bytes were taken from local files: they count as done, not in the rate.
  void show(std::string_view subject, std::string_view message, std::uint64_t done = 0,
            std::uint64_t total = 0, std::uint64_t reused = 0);
  // Ends a line that was being redrawn; the next output starts on a line of its own.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  bool terminal_;
  Clock::time_point origin_ = Clock::now();
  Clock::time_point last_line_{};
  Clock::time_point last_sample_{};
  std::string subject_;
  std::string text_;
  bool line_open_ = false;
  ProgressMeter meter_;
};

}  // namespace ombrel
