#include "capture/screenshot.h"

#include <stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/platform.h"
#include "ui/app.h"

namespace ombrel {

std::string picture_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

namespace {

struct FileWriter {
  std::FILE* file;
  bool failed = false;
};

void write_chunk(void* context, void* data, int size) {
  auto* writer = static_cast<FileWriter*>(context);
  if (size > 0 && std::fwrite(data, 1, static_cast<std::size_t>(size), writer->file) !=
                      static_cast<std::size_t>(size)) {
    writer->failed = true;
  }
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
  if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != expected) {
    return Error{"the window picture is empty"};
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return Error{system_error_text(errno)};
  FileWriter writer{file.get()};
  const int encoded = stbi_write_png_to_func(write_chunk, &writer, picture.width, picture.height, 4,
                                             picture.rgba.data(), picture.width * 4);
  // A half-written picture is worse than none: remove it on any failure.
  auto discard = [&](Status failure) {
    file.reset();
    std::remove(path.c_str());
    return failure;
  };
  if (encoded == 0) return discard(Error{"the PNG encoder failed"});
  if (writer.failed || std::fflush(file.get()) != 0) {
    return discard(Error{system_error_text(errno)});
  }
  if (std::fclose(file.release()) != 0) {
    const int e = errno;
    std::remove(path.c_str());
    return Error{system_error_text(e)};
  }
  return Status::success();
}

void screenshot_step(LauncherApp& app, const FrameInput& input, WindowCommands& commands,
                     Phase phase) {
  if (!app.screenshot_path) return;
  const bool working =
      phase == Phase::Checking || phase == Phase::Downloading || phase == Phase::Restarting;
  if (!(app.wait_for_worker && working)) ++app.screenshot_frames;
  if (app.screenshot_frames == SCREENSHOT_FRAME) commands.request_picture();

  if (input.pictures.empty()) {
    commands.request_repaint();
    return;
  }
  Status saved = save_picture(*app.screenshot_path, input.pictures.front().image);
  if (!saved.ok()) std::fprintf(stderr, "screenshot failed: %s\n", saved.error().c_str());
  commands.close();
}

}  // namespace ombrel
