// Closing the window while the check pass hashes a very large file: the launcher is gone within
// a second, and the run it stopped does not end as Ready.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "launcher_process.h"
#include "local_release.h"

#if defined(OMBREL_TEST_X11)
#include <X11/Xlib.h>
#endif

namespace ombrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// 16 GiB of zeros as a sparse file: no disk space taken, and hashing it takes many seconds.
constexpr std::uint64_t HUGE_SIZE = 16ull << 30;
// SHA-256 of 16 GiB of zero bytes, from `openssl dgst -sha256` over such a file.
constexpr const char* ZEROS_16_GIB_SHA256 =
    "07d217ebccc55480b7afa191674ec5da87f2d14efbc04dbc7e40efe345f16776";

// Every wait of the test ends within this: the launcher is killed at it, and the helpers that run
// beside it end sooner, so an X error or a launcher that never closes cannot hold the test longer.
constexpr double LAUNCHER_LIMIT_SECONDS = 60;
constexpr double HELPER_LIMIT_SECONDS = 20;

ProcessResult xdotool(const std::vector<std::string>& args) {
  RunOptions options;
  options.args = args;
  options.timeout_seconds = HELPER_LIMIT_SECONDS;
  return run_program("/usr/bin/xdotool", options);
}

// Polls launcher.log until a line holds `text` or the helpers' limit has passed; whether one did.
bool wait_for_log(const std::string& data, const std::string& text) {
  const auto give_up = Clock::now() + std::chrono::duration<double>(HELPER_LIMIT_SECONDS);
  while (Clock::now() < give_up) {
    std::ifstream log(data + "/launcher.log");
    const std::string content{std::istreambuf_iterator<char>(log), {}};
    if (content.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

#if defined(OMBREL_TEST_X11)
// An X error (a window gone, a display in trouble) must not end the test process, whose waits
// would then never be reached: the close simply fails.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// What the window manager sends when the player clicks the close button.
bool ask_to_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const auto previous = XSetErrorHandler(ignore_x_error);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return sent;
}
#endif

TEST(CloseWindow, DuringTheHashOfAHugeFileEndsWithinASecond) {
#if !defined(OMBREL_TEST_X11)
  GTEST_SKIP() << "built without the X11 headers the close message is sent with";
#else
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  TempDir dir;
  const std::string data = dir / "data";
  const std::string huge = data + "/game/data/huge.pak";
  std::filesystem::create_directories(data + "/game/data");
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(HUGE_SIZE)), 0);
  ::close(fd);

  const std::string manifest =
      std::string(R"({"version":"1.0","news":[],"platforms":{"macos":{"launch":"bin/game",)") +
      R"("files":[{"path":"data/huge.pak","size":)" + std::to_string(HUGE_SIZE) + R"(,"sha256":")" +
      ZEROS_16_GIB_SHA256 + R"(","exec":false}]}}})";
  ReleaseServer server(manifest, {});
  ASSERT_TRUE(server.listening());

  RunOptions options;
  options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
  options.env["OMBREL_LAUNCHER_DATA"] = data;
  options.timeout_seconds = LAUNCHER_LIMIT_SECONDS;
  auto launcher =
      std::async(std::launch::async, [&] { return run_program(OMBREL_LAUNCHER_BIN, options); });

  const ProcessResult found =
      xdotool({"search", "--sync", "--onlyvisible", "--name", "^Ombrel Online$"});
  const std::string window = found.out.substr(0, found.out.find('\n'));
  // The check pass, and with it the hash, begins right after the game folder is chosen.
  const bool checking = wait_for_log(data, " game folder: ");
  const bool still_running =
      launcher.wait_for(std::chrono::seconds(0)) != std::future_status::ready;

  const auto asked = Clock::now();
  const bool sent = !window.empty() && ask_to_close(std::stoul(window));
  const bool closed = launcher.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  const auto took = Clock::now() - asked;
  if (!closed)
    (void)xdotool({"search", "--onlyvisible", "--name", "^Ombrel Online$", "windowkill"});
  const ProcessResult run = launcher.get();

  ASSERT_FALSE(window.empty()) << "no launcher window; it said:\n" << run.err;
  ASSERT_EQ(server.requests("manifest.json"), 1);
  ASSERT_TRUE(checking) << "the launcher never logged its game folder";
  ASSERT_TRUE(still_running) << "the launcher ended before the close; it said:\n" << run.err;
  ASSERT_TRUE(sent);
  EXPECT_TRUE(closed) << "still open "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms after the close";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The run was stopped in the check pass: it saved nothing.
  EXPECT_FALSE(std::filesystem::exists(data + "/verified.json"));
#endif
}

}  // namespace
}  // namespace ombrel::e2e
