// A normal start against a local release: the game is installed, Play is clicked in the real
// window, the game starts with the launch.cfg arguments in its own folder, the launcher exits.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "launcher_process.h"
#include "launcher_window.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

using std::chrono::seconds;

TEST(Play, StartsTheInstalledGameWithItsArgumentsAndExits) {
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  TempDir dir;
  const std::string data = dir / "data";
  std::filesystem::create_directories(data);
  std::ofstream(data + "/launch.cfg")
      << "rendering_driver = \"vulkan\"\r\nrendering_driver=metal\n";
  const std::string report = dir / "report";
  ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);

  const std::vector<ReleaseFile> files = {
      {"bin/ombrel-game",
       "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do echo \"$a\"; done; } > '" + report + "'\n", true},
      {"data/world.pck", std::string(40000, 'w'), false},
  };
  ReleaseServer server(manifest_json("0.2.1", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  FifoReader game_report(report);

  RunOptions options;
  options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
  options.env["OMBREL_LAUNCHER_DATA"] = data;
  options.timeout_seconds = 120;
  auto launcher =
      std::async(std::launch::async, [&] { return run_program(OMBREL_LAUNCHER_BIN, options); });

  // The run ends by saving the verification cache, then reports Ready.
  const bool installed = wait_for_file(data, "verified.json", seconds(60));
  bool started = false;
  std::string window;
  if (installed) window = launcher_window(data, 30);
  // Play is disabled until the window has drawn the Ready state, so a click that comes too
  // early does nothing; the next one follows the game's silence for a second.
  for (int attempt = 0; !window.empty() && !started && attempt < 10; ++attempt) {
    (void)xdotool({"mousemove", "--window", window, "836", "488", "click", "1"}, 30);
    started = game_report.read_for(seconds(1)) || !game_report.data().empty();
  }
  if (started) (void)game_report.read_for(seconds(10));
  if (!started && launcher.wait_for(seconds(0)) != std::future_status::ready) {
    // End the launcher now rather than at its time-out, so its output can be shown.
    if (!window.empty()) (void)xdotool({"windowkill", window}, 30);
  }
  const ProcessResult run = launcher.get();

  ASSERT_TRUE(installed) << "the game was not installed; the launcher said:\n" << run.err;
  ASSERT_FALSE(window.empty()) << "no launcher window";
  ASSERT_TRUE(started) << "the game did not start";
  const std::string game_dir = std::filesystem::canonical(data + "/game/bin").string();
  EXPECT_EQ(game_report.data(),
            game_dir + "\n--rendering-driver\nvulkan\n--rendering-driver\nmetal\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace ombrel::e2e
