#pragma once
// Screenshot mode: count settled frames, ask the shell for a picture, save it as PNG, close.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/window.h"
#include "state/launcher_state.h"

namespace ombrel {

inline constexpr std::uint32_t SCREENSHOT_FRAME = 5;

// The extension of the last path component, as the save rule sees it ("" when none).
[[nodiscard]] std::string picture_extension(std::string_view path);

// Writes RGBA pixels as a PNG; fails for any extension but png or apng (any letter case).
[[nodiscard]] Status save_picture(const std::string& path, const Image& picture);

// Screenshot mode's progress, kept by the app from frame to frame.
struct ScreenshotCapture {
  std::string path;
  // A live run: frames count only once the run has settled.
  bool wait_for_worker = false;
  std::uint32_t frames = 0;
};

// The last step of every frame in screenshot mode.
void screenshot_step(ScreenshotCapture& capture, const FrameInput& input, WindowCommands& commands,
                     Phase phase);

}  // namespace ombrel
