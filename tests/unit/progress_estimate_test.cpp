// The rate over the last seconds and the time left, as `ombrel-cli update` and `audit` show them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "report/progress_estimate.h"

namespace ombrel {
namespace {

constexpr std::uint64_t MB = 1048576;

TEST(EstimateProgress, Table) {
  const struct {
    const char* name;
    std::vector<ProgressSample> samples;
    std::uint64_t total;
    double percent;
    double rate;
    std::optional<double> left;
  } rows[] = {
      {"no samples yet", {}, 100 * MB, 0.0, 0.0, std::nullopt},
      {"one sample: no rate yet", {{Seconds{1.0}, 10 * MB}}, 100 * MB, 10.0, 0.0, std::nullopt},
      {"steady 10 MB/s, 60 MB left",
       {{Seconds{1.0}, 20 * MB}, {Seconds{3.0}, 40 * MB}},
       100 * MB,
       40.0,
       10.0 * MB,
       6.0},
      // Only the span between the first and last sample counts, however many lie between.
      {"rate over the window",
       {{Seconds{10.0}, 0}, {Seconds{11.0}, 50 * MB}, {Seconds{15.0}, 50 * MB}},
       200 * MB,
       25.0,
       10.0 * MB,
       15.0},
      {"stalled: nothing moved",
       {{Seconds{1.0}, 5 * MB}, {Seconds{6.0}, 5 * MB}},
       10 * MB,
       50.0,
       0.0,
       std::nullopt},
      {"no time passed",
       {{Seconds{2.0}, 1 * MB}, {Seconds{2.0}, 3 * MB}},
       4 * MB,
       75.0,
       0.0,
       std::nullopt},
      {"done", {{Seconds{0.0}, 0}, {Seconds{2.0}, 8 * MB}}, 8 * MB, 100.0, 4.0 * MB, 0.0},
      // A server file longer than listed: never past 100 %, nothing left.
      {"more than the total",
       {{Seconds{0.0}, 0}, {Seconds{1.0}, 12 * MB}},
       8 * MB,
       100.0,
       12.0 * MB,
       0.0},
      {"nothing to move", {{Seconds{0.0}, 0}}, 0, 100.0, 0.0, 0.0},
      // A patch: 90 of the 100 MB in place came from the old file, only 10 MB over the link.
      {"reused bytes are done but not in the rate",
       {{Seconds{0.0}, 0, 0}, {Seconds{1.0}, 100 * MB, 90 * MB}},
       200 * MB,
       50.0,
       10.0 * MB,
       10.0},
  };
  for (const auto& row : rows) {
    const ProgressEstimate e = estimate_progress(row.samples, row.total);
    EXPECT_DOUBLE_EQ(e.percent, row.percent) << row.name;
    EXPECT_DOUBLE_EQ(e.bytes_per_second, row.rate) << row.name;
    ASSERT_EQ(e.time_left.has_value(), row.left.has_value()) << row.name;
    if (row.left) {
      EXPECT_DOUBLE_EQ(e.time_left->count(), *row.left) << row.name;
    }
  }
}

TEST(ProgressText, Table) {
  const struct {
    std::uint64_t done;
    std::uint64_t total;
    ProgressEstimate estimate;
    const char* text;
  } rows[] = {
      {45 * MB + MB / 2,
       150 * MB,
       {30.33, 40.25 * MB, Seconds{2.6}},
       "45.5 MB / 150.0 MB (30%), 40.2 MB/s, 0:03 left"},
      {0,
       3 * 1024 * MB,
       {0.0, 0.0, std::nullopt},
       "0.0 MB / 3.0 GB (0%), 0.0 MB/s, time left unknown"},
      {9999, 10000, {99.99, 1.0, Seconds{3725.0}}, "0.0 MB / 0.0 MB (99%), 0.0 MB/s, 1:02:05 left"},
      // An estimate from samples taken before the file began: the percent is of the amounts
      // shown, never "9.0 MB / 9.0 MB (0%)".
      {9 * MB - 1,
       9 * MB,
       {0.0, 0.0, std::nullopt},
       "9.0 MB / 9.0 MB (99%), 0.0 MB/s, time left unknown"},
      {0, 0, {0.0, 0.0, std::nullopt}, "0.0 MB / 0.0 MB (100%), 0.0 MB/s, time left unknown"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(progress_text(row.done, row.total, row.estimate), row.text);
  }
}

TEST(ProgressMeter, KeepsTheLastSecondsAndStartsAgainWhenTheCountGoesBack) {
  ProgressMeter meter;
  meter.add({Seconds{0.0}, 0});
  meter.add({Seconds{1.0}, 100 * MB});  // a burst, then a slow link
  for (int t = 2; t <= 10; ++t) meter.add({Seconds{double(t)}, 100 * MB + (t - 1) * MB});
  // From t = 5 (104 MB) to t = 10 (109 MB): the burst has left the window.
  EXPECT_DOUBLE_EQ(meter.estimate(200 * MB).bytes_per_second, 1.0 * MB);

  meter.add({Seconds{11.0}, 2 * MB});  // a new run counts from 0 again
  meter.add({Seconds{12.0}, 4 * MB});
  EXPECT_DOUBLE_EQ(meter.estimate(200 * MB).bytes_per_second, 2.0 * MB);
}

}  // namespace
}  // namespace ombrel
