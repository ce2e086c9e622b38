// Xvfb, started as the test command starts it, resets itself whenever its last client
// disconnects, and a program that connects during the reset is turned away ("X11: Failed to
// open display"). With tests running in parallel that happens at random: one test's launcher
// closes just as another test's launcher opens its window. So each test process keeps a
// connection of its own open while its tests run: the server then never resets under the
// programs the tests start. Only this connection may meet a reset, and it is retried.
#include <gtest/gtest.h>

#if defined(OMBREL_TEST_X11)

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ombrel::e2e {
namespace {

class DisplayHold final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;  // the tests that need one skip themselves
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((display_ = XOpenDisplay(nullptr)) == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
      // A reset takes milliseconds; the server announces its end to no one.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  Display* display_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const HOLD =
    ::testing::AddGlobalTestEnvironment(new DisplayHold);

}  // namespace
}  // namespace ombrel::e2e

#endif
