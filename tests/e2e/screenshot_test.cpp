// The real program in screenshot mode under a display (scripts/test provides Xvfb).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "launcher_process.h"

namespace ombrel::e2e {
namespace {

class ScreenshotMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
  TempDir dir;
};

// Spread of the luminance over a rectangle: a picture has it, a flat fill has none.
double luminance_spread(const Picture& p, int x0, int y0, int x1, int y1) {
  double sum = 0;
  double sum_sq = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const double l = 0.3 * p.red(x, y) + 0.59 * p.green(x, y) + 0.11 * p.blue(x, y);
      sum += l;
      sum_sq += l * l;
      ++n;
    }
  }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sum_sq / n - mean * mean));
}

TEST_F(ScreenshotMode, WritesTheWindowAtItsSizeAndClosesQuietly) {
  struct Row {
    const char* name;
    std::vector<std::string> extra;
    int width;
    int height;
  } rows[] = {
      {"shot.png", {}, 960, 540},
      {"SHOT.PNG", {"--fake-state=ready"}, 960, 540},
      {"a.apng", {"--fake-state=failed"}, 960, 540},
      {"double.png", {"--scale=2"}, 1920, 1080},
      {"bad_scale.png", {"--scale=zero"}, 960, 540},
      {"smallest.png", {"--scale=0.5"}, 480, 270},
      {"largest.png", {"--scale=4"}, 3840, 2160},
  };
  for (const Row& row : rows) {
    const std::string out = dir / row.name;
    const ProcessResult run = take_screenshot(out, row.extra, dir / "data");
    EXPECT_EQ(run.exit_code, 0) << row.name << "\n" << run.err;
    EXPECT_EQ(run.err, "") << row.name;
    const Picture picture = read_png(out);
    ASSERT_FALSE(picture.empty()) << row.name;
    EXPECT_EQ(picture.width, row.width) << row.name;
    EXPECT_EQ(picture.height, row.height) << row.name;
  }
}

TEST_F(ScreenshotMode, ShowsTheKeyArtUnderItsShades) {
  const std::string out = dir / "shot.png";
  ASSERT_EQ(take_screenshot(out, {}, dir / "data").exit_code, 0);
  const Picture p = read_png(out);
  ASSERT_EQ(p.width, 960);
  // Upper right, clear of every panel: the picture shows through.
  EXPECT_GT(luminance_spread(p, 700, 60, 940, 170), 3.0);
  // The left shade darkens the left edge more than the middle of the picture.
  auto brightness = [&](int x, int y) { return p.red(x, y) + p.green(x, y) + p.blue(x, y); };
  int left = 0;
  int right = 0;
  for (int y = 100; y < 170; ++y) {
    left += brightness(4, y);
    right += brightness(900, y);
  }
  EXPECT_LT(left, right);
}

TEST_F(ScreenshotMode, UnsupportedOrUnwritablePathsFailButStillClose) {
  const std::string rows[] = {"a.jpg", "a.bmp", "a", "missing/folder/shot.png"};
  for (const std::string& name : rows) {
    const std::string out = dir / name;
    const ProcessResult run = take_screenshot(out, {}, dir / "data");
    EXPECT_EQ(run.exit_code, 0) << name;
    EXPECT_EQ(run.err.rfind("screenshot failed: ", 0), 0u) << name << ": " << run.err;
    EXPECT_EQ(run.err.back(), '\n') << name;
    EXPECT_FALSE(std::filesystem::exists(out)) << name;
  }
}

TEST_F(ScreenshotMode, EmptyPathStillTakesScreenshotModeAndFails) {
  RunOptions options;
  options.args = {"--screenshot="};
  options.env["OMBREL_LAUNCHER_DATA"] = dir / "data";
  options.env["OMBREL_LAUNCHER_BASE"] = "http://127.0.0.1:9/";
  options.working_dir = dir.path();
  const ProcessResult run = run_program(OMBREL_LAUNCHER_BIN, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err.rfind("screenshot failed: ", 0), 0u) << run.err;
}

TEST(WithoutDisplay, ReportsTheErrorAndExitsOne) {
  TempDir dir;
  RunOptions options;
  options.args = {"--screenshot=" + (dir / "shot.png")};
  options.env["DISPLAY"] = std::nullopt;
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  options.env["OMBREL_LAUNCHER_DATA"] = dir / "data";
  const ProcessResult run = run_program(OMBREL_LAUNCHER_BIN, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));
}

// Refused before any window exists: no display is needed to hear it, nothing is written, and no
// toolkit or X error shows instead.
TEST(ScaleOutsideTheRange, IsRefusedWithAnErrorAndStatusOne) {
  const char* rows[] = {"1e10", "1e30", "60", "1000000", "30", "0", "-2", "nan", "inf", "0.01"};
  for (const char* scale : rows) {
    TempDir dir;
    RunOptions options;
    options.args = {"--screenshot=" + (dir / "shot.png"), std::string("--scale=") + scale};
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["OMBREL_LAUNCHER_DATA"] = dir / "data";
    const ProcessResult run = run_program(OMBREL_LAUNCHER_BIN, options);
    EXPECT_EQ(run.exit_code, 1) << scale;
    EXPECT_EQ(run.err, "Error: --scale= takes a number from 0.5 to 4\n") << scale;
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.png")) << scale;
  }
}

}  // namespace
}  // namespace ombrel::e2e
