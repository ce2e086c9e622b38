// The setup screens of screenshot mode: how they look, and "--install" confirming by itself.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "launcher_process.h"
#include "local_release.h"
#include "ui/theme.h"

namespace ombrel::e2e {
namespace {

using std::chrono::seconds;

class SetupScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
  TempDir dir;
};

// `want` is one of the palette's opaque colours.
bool near(const Picture& p, int x, int y, Color want, int tolerance) {
  return std::abs(p.red(x, y) - want.r) <= tolerance &&
         std::abs(p.green(x, y) - want.g) <= tolerance &&
         std::abs(p.blue(x, y) - want.b) <= tolerance;
}

// Pixels of a rectangle (in points) that show `want`, as glyph cores of a text in that colour do.
int count_near(const Picture& p, int scale, int x0, int y0, int x1, int y1, Color want) {
  int n = 0;
  for (int y = y0 * scale; y < y1 * scale; ++y) {
    for (int x = x0 * scale; x < x1 * scale; ++x) n += near(p, x, y, want, 12) ? 1 : 0;
  }
  return n;
}

TEST_F(SetupScreens, PathBoxMessageAndInstallButton) {
  const struct {
    const char* state;
    int scale;
    bool invalid;
  } rows[] = {
      {"setup", 1, false},
      {"setup", 2, false},
      {"setup_invalid_path", 1, true},
      {"setup_invalid_path", 2, true},
  };
  for (const auto& row : rows) {
    const std::string name = std::string(row.state) + "@" + std::to_string(row.scale);
    SCOPED_TRACE(name);
    const std::string out = dir / (name + ".png");
    const ProcessResult run = take_screenshot(
        out, {"--fake-state=" + std::string(row.state), "--scale=" + std::to_string(row.scale)},
        dir / "data");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Picture p = read_png(out);
    ASSERT_EQ(p.width, 960 * row.scale);
    const int s = row.scale;

    // The path box (458, 258)–(806, 290): a bronze outline one point wide on every side, and
    // the black fill inside it.
    for (int i = 0; i < s; ++i) {
      EXPECT_TRUE(near(p, 458 * s + i, 274 * s, BRONZE, 3)) << "left edge";
      EXPECT_TRUE(near(p, 806 * s - 1 - i, 274 * s, BRONZE, 3)) << "right edge";
      EXPECT_TRUE(near(p, 700 * s, 258 * s + i, BRONZE, 3)) << "top edge";
      EXPECT_TRUE(near(p, 700 * s, 290 * s - 1 - i, BRONZE, 3)) << "bottom edge";
    }
    EXPECT_LT(p.red(800 * s, 262 * s) + p.green(800 * s, 262 * s) + p.blue(800 * s, 262 * s), 40)
        << "box fill";
    // Its text, in parchment, inside the field's area.
    EXPECT_GT(count_near(p, s, 466, 264, 798, 284, PARCHMENT), 10) << "path text";

    // The first message line at y = 300: the error in red, or the space line in muted parchment.
    const int red = count_near(p, s, 458, 300, 918, 318, ERROR_RED);
    const int muted = count_near(p, s, 458, 300, 918, 318, PARCHMENT_MUTED);
    if (row.invalid) {
      EXPECT_GT(red, 20 * s * s);
      EXPECT_EQ(muted, 0);
    } else {
      EXPECT_EQ(red, 0);
      EXPECT_GT(muted, 20 * s * s);
    }

    // Install (736, 458)–(936, 518): the amber fill when enabled, the dark one when not.
    const int x = 748 * s;
    const int y = 470 * s;
    if (row.invalid) {
      EXPECT_LT(p.red(x, y), 70) << "Install should be disabled";
    } else {
      EXPECT_GT(p.red(x, y), 150) << "Install should be enabled";
    }
  }
}

// "--install" confirms the setup screen on its first frame; the worker then installs into the
// folder joined with the product name and records it. The picture is written into a FIFO, which
// holds the window open until the run has finished.
TEST_F(SetupScreens, InstallOptionConfirmsAndTheWorkerInstallsThere) {
  const std::vector<ReleaseFile> files = {
      {"bin/ombrel-game", "#!/bin/sh\nexit 0\n", true},
      {"data/world.pck", std::string(30000, 'w'), false},
  };
  ReleaseServer server(manifest_json("0.2.1", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  const std::string data = dir / "data";
  std::filesystem::create_directories(data);
  const std::string games = dir / "Games";
  const std::string shot = dir / "shot.png";
  ASSERT_EQ(mkfifo(shot.c_str(), 0600), 0);

  RunOptions options;
  options.args = {"--screenshot=" + shot, "--fake-state=setup", "--install=" + games};
  options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
  options.env["OMBREL_LAUNCHER_DATA"] = data;
  options.timeout_seconds = 120;
  auto launcher =
      std::async(std::launch::async, [&] { return run_program(OMBREL_LAUNCHER_BIN, options); });

  const bool finished = wait_for_file(data, "verified.json", seconds(60));
  FifoReader picture(shot);
  const bool picture_written = picture.read_for(seconds(60));
  const ProcessResult run = launcher.get();

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(picture_written);
  EXPECT_EQ(picture.data().substr(0, 8), "\x89PNG\r\n\x1a\n");
  ASSERT_TRUE(finished) << "the worker did not finish an install";
  const std::string folder = games + "/Ombrel Online";
  EXPECT_EQ(read_file(data + "/install.json"), "{\n  \"game_dir\": \"" + folder + "\"\n}");
  EXPECT_EQ(read_file(folder + "/data/world.pck"), files[1].content);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/bin/ombrel-game"));
  EXPECT_FALSE(std::filesystem::exists(data + "/game")) << "the default folder was used";
}

}  // namespace
}  // namespace ombrel::e2e
