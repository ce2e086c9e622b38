// Screenshots of the demonstration states, checked at known places of the main screen, at the
// window's own size and magnified twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher_process.h"
#include "ui/theme.h"

namespace ombrel::e2e {
namespace {

struct Rgb {
  int r, g, b;
};

bool is_gold_fill(Rgb c) {
  return c.r > 140 && c.g > 100 && c.r - c.b > 50;
}
bool is_dark(Rgb c) {
  return c.r + c.g + c.b < 60;
}
bool near(Rgb c, Rgb want, int tolerance) {
  return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
         std::abs(c.b - want.b) <= tolerance;
}
constexpr Rgb FRAME_BRONZE{BRONZE.r, BRONZE.g, BRONZE.b};

// Reads a screenshot in logical points: `at(x, y)` samples the pixel under point (x, y).
class Screen {
 public:
  Screen(Picture picture, int scale) : picture_(std::move(picture)), scale_(scale) {}
  [[nodiscard]] bool empty() const { return picture_.empty(); }
  [[nodiscard]] int width() const { return picture_.width; }
  [[nodiscard]] Rgb at(double x, double y) const {
    const int px = static_cast<int>(x * scale_);
    const int py = static_cast<int>(y * scale_);
    return {picture_.red(px, py), picture_.green(px, py), picture_.blue(px, py)};
  }
  // Pixels (physical) inside the logical rectangle for which `test` holds.
  template <class Test>
  [[nodiscard]] int count(int x0, int y0, int x1, int y1, Test test) const {
    int n = 0;
    for (int py = y0 * scale_; py < y1 * scale_; ++py) {
      for (int px = x0 * scale_; px < x1 * scale_; ++px) {
        n += test(Rgb{picture_.red(px, py), picture_.green(px, py), picture_.blue(px, py)}) ? 1 : 0;
      }
    }
    return n;
  }
  // First point right of `from` along y where the bar is no longer gold.
  [[nodiscard]] double gold_end(double from, double y) const {
    double x = from;
    while (x < 960 && is_gold_fill(at(x, y))) x += 1.0 / scale_;
    return x;
  }

 private:
  Picture picture_;
  int scale_;
};

class DemonstrationScreens : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
  Screen shot(const std::string& state) {
    const int scale = GetParam();
    const std::string out = dir / (state + ".png");
    std::vector<std::string> extra = {"--fake-state=" + state};
    if (scale != 1) extra.push_back("--scale=" + std::to_string(scale));
    const ProcessResult run = take_screenshot(out, extra, dir / "data");
    EXPECT_EQ(run.exit_code, 0) << state << "\n" << run.err;
    Screen screen(read_png(out), scale);
    EXPECT_EQ(screen.width(), 960 * scale) << state;
    return screen;
  }
  TempDir dir;
};

TEST_P(DemonstrationScreens, DownloadingFillsTheBarToItsFraction) {
  const Screen s = shot("downloading");
  ASSERT_FALSE(s.empty());
  const double expected_end = 28 + 0.412 * 680;  // 61.4 of 148.9 million bytes
  EXPECT_TRUE(is_gold_fill(s.at(40, 490)));
  EXPECT_NEAR(s.gold_end(40, 490), expected_end, 2.0);
  for (double x = expected_end + 4; x < 700; x += 10) {
    EXPECT_TRUE(is_dark(s.at(x, 490))) << "track after the fill at x = " << x;
  }
  EXPECT_GT(s.count(560, 483, 590, 484, [](Rgb c) { return near(c, FRAME_BRONZE, 24); }), 20)
      << "the bar's frame";
}

TEST_P(DemonstrationScreens, ReadyFillsTheWholeBar) {
  const Screen s = shot("ready");
  ASSERT_FALSE(s.empty());
  // The fill reaches the track's end at 708, where the end gem's ink backing (709 ± 6) starts
  // covering it.
  EXPECT_NEAR(s.gold_end(40, 490), 703, 2.0);
  EXPECT_TRUE(is_gold_fill(s.at(700, 490)));
}

TEST_P(DemonstrationScreens, FailedShowsARedTitleAndNoBar) {
  const Screen s = shot("failed");
  ASSERT_FALSE(s.empty());
  auto red = [](Rgb c) { return c.r > 150 && c.r - c.g > 60 && c.r - c.b > 60; };
  EXPECT_GT(s.count(24, 456, 200, 476, red), 30) << "status title in ERROR_RED";
  // Right of the message (wrapped at 552) and left of Retry: neither fill nor frame.
  EXPECT_EQ(s.count(560, 484, 590, 496, is_gold_fill), 0);
  EXPECT_EQ(s.count(560, 483, 590, 484, [](Rgb c) { return near(c, FRAME_BRONZE, 24); }), 0);
}

TEST_P(DemonstrationScreens, NoticeAppearsAtTheTopRightOnlyWhenSet) {
  auto notice_gold = [](Rgb c) { return c.r > 170 && c.g > 140 && c.b < 150 && c.r - c.b > 60; };
  const Screen with_notice = shot("ready_note");
  const Screen without = shot("ready");
  ASSERT_FALSE(with_notice.empty());
  ASSERT_FALSE(without.empty());
  EXPECT_GT(with_notice.count(650, 28, 946, 64, notice_gold), 40);
  EXPECT_LT(without.count(650, 28, 946, 64, notice_gold), 5);
}

INSTANTIATE_TEST_SUITE_P(Scales, DemonstrationScreens, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& scale) {
                           return "x" + std::to_string(scale.param);
                         });

}  // namespace
}  // namespace ombrel::e2e
