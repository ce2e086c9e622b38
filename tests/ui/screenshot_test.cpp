/*
 * Checks how a picture reaches the disk: the rule for file extensions, the writing of PNG files,
 * and the per-frame step that requests a picture, saves it and closes the window. In the step test
 * one ScreenshotCapture carries its frame count through all the calls, so their order is part of
 * the test. Files are written under googletest's temporary directory.
 */
#include "capture/screenshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ombrel {
namespace {

// Two pixels in one row, red then blue, at four bytes each: rgba must hold width * height * 4 = 8
// bytes.
Image tiny_picture() {
  Image image;
  image.width = 2;
  image.height = 1;
  image.rgba = {255, 0, 0, 255, 0, 0, 255, 255};
  return image;
}

TEST(PictureExtension, LastComponentOnly) {
  struct Row {
    const char* path;
    const char* extension;
  } rows[] = {{"shot.png", "png"},
              {"SHOT.PNG", "png"},
              {"a.apng", "apng"},
              {"a.jpg", "jpg"},
              {"a", ""},
              {"", ""},
              {".png", ""},
              {"dir.png/shot", ""},
              {"/x/..", ""},
              {"a.tar.PNG", "png"},
              {"/tmp/x.y/a.Png", "png"}};
  // The extension is the text after the last dot of the last component, in lower case. A leading
  // dot starts a name, not an extension, and a dot in a folder name does not count.
  for (const Row& row : rows) EXPECT_EQ(picture_extension(row.path), row.extension) << row.path;
}

TEST(SavePicture, WritesPngOnlyForPngNames) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "save_picture";
  std::filesystem::create_directories(dir);
  struct Row {
    const char* name;
    bool ok;
  } rows[] = {{"shot.png", true}, {"SHOT.PNG", true}, {"a.apng", true},
              {"a.jpg", false},   {"a.bmp", false},   {"a", false}};
  for (const Row& row : rows) {
    const std::string path = (dir / row.name).string();
    Status saved = save_picture(path, tiny_picture());
    EXPECT_EQ(saved.ok(), row.ok) << row.name << ": " << saved.error();
    EXPECT_EQ(std::filesystem::exists(path), row.ok) << row.name;
    if (row.ok) {
      std::ifstream in(path, std::ios::binary);
      char signature[8] = {};
      in.read(signature, 8);
      // A PNG file starts with one non-ASCII byte followed by the letters PNG, hence the offset of
      // 1. The .apng name gets the same format.
      EXPECT_EQ(std::string(signature + 1, 3), "PNG") << row.name;
    }
  }
  // The folder "no/such" is not created on the way; the missing path comes back as an error.
  Status missing_folder = save_picture((dir / "no/such/shot.png").string(), tiny_picture());
  EXPECT_FALSE(missing_folder.ok());
  EXPECT_NE(missing_folder.error().find("No such file"), std::string::npos)
      << missing_folder.error();
}

TEST(ScreenshotStep, RequestsOnFifthCountedFrameThenSavesAndCloses) {
  ScreenshotCapture capture{(std::filesystem::path(::testing::TempDir()) / "step.png").string(),
                            true};
  FrameInput none;
  // Frames while the worker is busy do not count.
  for (int i = 0; i < 3; ++i) {
    WindowCommands commands;
    screenshot_step(capture, none, commands, Phase::Downloading);
    EXPECT_FALSE(commands.picture_requested());
    EXPECT_TRUE(commands.repaint_now());
  }
  EXPECT_EQ(capture.frames, 0u);
  for (int i = 1; i <= 5; ++i) {
    WindowCommands commands;
    screenshot_step(capture, none, commands, Phase::Ready);
    EXPECT_EQ(commands.picture_requested(), i == 5) << i;
  }
  // Count stays at 5 on uncounted frames: the request is sent again.
  WindowCommands again;
  // The request depends on the count being 5, not on this frame being counted. The next counted
  // frame takes it to 6 and ends the requests.
  screenshot_step(capture, none, again, Phase::Checking);
  EXPECT_TRUE(again.picture_requested());
  // Once past 5, never again.
  WindowCommands past;
  screenshot_step(capture, none, past, Phase::Ready);
  EXPECT_FALSE(past.picture_requested());

  FrameInput with_picture;
  with_picture.pictures.push_back({tiny_picture()});
  WindowCommands saving;
  // The picture arrives as input of a later frame; one step both writes the file and asks the
  // window to close.
  screenshot_step(capture, with_picture, saving, Phase::Ready);
  EXPECT_TRUE(saving.close_requested());
  EXPECT_TRUE(std::filesystem::exists(capture.path));
}

}  // namespace
}  // namespace ombrel
