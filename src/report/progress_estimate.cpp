#include "report/progress_estimate.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "text/byte_size.h"

namespace ombrel {

ProgressEstimate estimate_progress(const std::vector<ProgressSample>& recent, std::uint64_t total) {
  ProgressEstimate estimate;
  if (recent.empty()) return estimate;
  const std::uint64_t done = recent.back().bytes;
  estimate.percent =
      total == 0 ? 100.0
                 : std::min(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(total));
  // Set ahead of the rate check, so a finished or empty transfer has zero time left even with one
  // sample.
  if (done >= total) {
    estimate.time_left = Seconds{0.0};
  }
  const ProgressSample& first = recent.front();
  const ProgressSample& last = recent.back();
  const double elapsed = (last.at - first.at).count();
  const auto received = [](const ProgressSample& s) {
    return s.bytes - std::min(s.reused, s.bytes);
  };
  // Also keeps the unsigned subtraction below from wrapping. Going from 10 MB to 50 MB in 4 s with
  // 20 MB reused by the end gives (30 - 10) / 4 = 5 MB/s.
  if (elapsed <= 0.0 || received(last) <= received(first)) return estimate;
  estimate.bytes_per_second = static_cast<double>(received(last) - received(first)) / elapsed;
  if (done < total) {
    estimate.time_left = Seconds{static_cast<double>(total - done) / estimate.bytes_per_second};
  }
  return estimate;
}

std::string duration_text(Seconds time) {
  // Rounds up, so 0.2 s left still reads 0:01.
  const auto whole = static_cast<std::uint64_t>(std::ceil(std::max(0.0, time.count())));
  const std::uint64_t hours = whole / 3600;
  const std::uint64_t minutes = whole / 60 % 60;
  const std::uint64_t seconds = whole % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
  return fmt::format("{}:{:02}", minutes, seconds);
}

std::string progress_text(std::uint64_t done, std::uint64_t total,
                          const ProgressEstimate& estimate) {
  const std::string left =
      estimate.time_left ? duration_text(*estimate.time_left) + " left" : "time left unknown";
  // The share of the two amounts printed beside it: the estimate's samples may be older.
  const double percent =
      total == 0 ? 100.0
                 : std::min(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(total));
  constexpr SizeUnits UNITS = SizeUnits::UpToGigabytes;
  return fmt::format("{} / {} ({:.0f}%), {}/s, {}", size_text(done, UNITS), size_text(total, UNITS),
                     std::floor(percent), size_text(estimate.bytes_per_second, UNITS), left);
}

void ProgressMeter::add(ProgressSample sample) {
  // A count that went back (a new run) starts the window again.
  if (!samples_.empty() && sample.bytes < samples_.back().bytes) samples_.clear();
  // The front goes only once the second sample is a full window old: with samples at 0, 2, 4, 6
  // and 8 s, the last add drops 0 and leaves a 6 s span.
  samples_.push_back(sample);
  while (samples_.size() > 2 && sample.at - samples_[1].at >= RATE_WINDOW) samples_.pop_front();
}

ProgressEstimate ProgressMeter::estimate(std::uint64_t total) const {
  return estimate_progress(std::vector<ProgressSample>(samples_.begin(), samples_.end()), total);
}

}  // namespace ombrel
