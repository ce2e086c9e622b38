#pragma once
// How fast bytes move and how long the rest will take, from the last few seconds of progress.
// Pure arithmetic and text, so it is tested by a table; the command line draws it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "report/events.h"

namespace ombrel {

// The rate is taken over this much recent time, so it follows a link that speeds up or stalls.
inline constexpr Seconds RATE_WINDOW{5.0};

struct ProgressSample {
  Seconds at{};              // since any fixed moment
  std::uint64_t bytes = 0;   // in place
  std::uint64_t reused = 0;  // of those, taken from local files rather than received
};

struct ProgressEstimate {
  double percent = 0.0;  // 0–100
  double bytes_per_second = 0.0;
  std::optional<Seconds> time_left;  // unknown while nothing has moved recently
};

// `recent`: samples in time order, the oldest first; `total`: the bytes expected in all. The
// rate runs from the first sample to the last and counts received bytes only (reused ones take
// no time on the link); the time left is what remains at that rate.
[[nodiscard]] ProgressEstimate estimate_progress(const std::vector<ProgressSample>& recent,
                                                 std::uint64_t total);

// "45.3 MB / 150.0 MB (30%), 40.1 MB/s, 0:03 left" (MB = 1,048,576 bytes; GB from 1,024 MB);
// the percent is `done` of `total`, the rate and time left the estimate's.
[[nodiscard]] std::string progress_text(std::uint64_t done, std::uint64_t total,
                                        const ProgressEstimate& estimate);

// "0:07", "12:05", "1:02:03".
[[nodiscard]] std::string duration_text(Seconds time);

// Keeps the samples of the last RATE_WINDOW.
class ProgressMeter {
 public:
  void add(ProgressSample sample);
  [[nodiscard]] ProgressEstimate estimate(std::uint64_t total) const;

 private:
  std::deque<ProgressSample> samples_;
};

}  // namespace ombrel
