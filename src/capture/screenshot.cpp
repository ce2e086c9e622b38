/*
 * Carries screenshot mode from counted frames to a PNG on disk. screenshot_step runs once a frame:
 * it asks the window for a picture when the count reaches SCREENSHOT_FRAME, and the picture comes
 * back in the input of a later call, which saves it and closes the window. save_picture checks the
 * name and the pixels and encodes in memory before it opens the output.
 */
#include "capture/screenshot.h"

#include <stb_image_write.h>

#include <cstdio>

#include "common/file.h"
#include "text/ascii.h"

namespace ombrel {

std::string picture_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // A dot that starts the name marks no extension: ".png" gives "", while "a.b/Shot.PNG" gives
  // "png".
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(name.substr(dot + 1));
}

namespace {

void append_chunk(void* context, void* data, int size) {
  if (size > 0) static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

}  // namespace

Status save_picture(const std::string& path, const Image& picture) {
  const std::string extension = picture_extension(path);
  if (extension != "png" && extension != "apng") {
    if (extension.empty()) return Error{"the file name has no extension to choose a format by"};
    return Error{"the image format \"" + extension + "\" is not supported; use .png"};
  }
  const std::size_t expected =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
  // The signs need their own test: -1 by -1 would wrap to an expected size of 4 bytes.
  if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != expected) {
    return Error{"the window picture is empty"};
  }
  std::string png;
  if (stbi_write_png_to_func(append_chunk, &png, picture.width, picture.height, 4,
                             picture.rgba.data(), picture.width * 4) == 0) {
    return Error{"the PNG encoder failed"};
  }
  // Written at the path the user gave, whatever it is (a pipe works too); a half-written
  // picture is worse than none, so a failure removes it.
  Result<UniqueFd> opened = open_for_writing(path);
  if (!opened.ok()) return Error{opened.error()};
  Status written = write_all(opened.value().get(), png);
  // The descriptor is closed even after a failed write, but a close error counts only when the
  // write succeeded, so the first failure is the one reported.
  if (Status closed = opened.value().close(); written.ok()) written = closed;
  if (!written.ok()) remove_file(path);
  return written;
}

void screenshot_step(ScreenshotCapture& capture, const FrameInput& input, WindowCommands& commands,
                     Phase phase) {
  const bool working =
      phase == Phase::Checking || phase == Phase::Downloading || phase == Phase::Restarting;
  if (!(capture.wait_for_worker && working)) ++capture.frames;
  // Equality keeps later counted frames from asking again.
  if (capture.frames == SCREENSHOT_FRAME) commands.request_picture();

  if (input.pictures.empty()) {
    // Asks for another frame, since both the count and the picture's arrival depend on this step
    // running again.
    commands.request_repaint();
    return;
  }
  Status saved = save_picture(capture.path, input.pictures.front().image);
  if (!saved.ok()) std::fprintf(stderr, "screenshot failed: %s\n", saved.error().c_str());
  commands.close();
}

}  // namespace ombrel
