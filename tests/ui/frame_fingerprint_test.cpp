#include "shell/frame_fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_harness.h"

namespace ombrel {
namespace {

std::vector<unsigned char> fingerprint_of(test::UiHarness& ui, const std::string& text,
                                          ImU32 colour, int framebuffer_width = 960) {
  ui.frame([&](ImDrawList& painter) {
    painter.AddRectFilled(ImVec2(10, 10), ImVec2(200, 40), colour);
    ImGui::SetCursorPos(ImVec2(20, 60));
    ImGui::TextUnformatted(text.c_str());
  });
  std::vector<unsigned char> out = {1, 2, 3};  // replaced, not appended to
  frame_fingerprint(*ImGui::GetDrawData(), framebuffer_width, 540, out);
  return out;
}

// Only an identical frame may be skipped: any change of what is drawn must show in the bytes.
TEST(FrameFingerprint, EqualOnlyForIdenticalFrames) {
  test::UiHarness ui;
  const ImU32 gold = IM_COL32(200, 160, 60, 255);
  const std::vector<unsigned char> first = fingerprint_of(ui, "Checking files… 1/7", gold);
  EXPECT_EQ(fingerprint_of(ui, "Checking files… 1/7", gold), first);
  EXPECT_NE(fingerprint_of(ui, "Checking files… 2/7", gold), first);
  EXPECT_NE(fingerprint_of(ui, "Checking files… 1/7", IM_COL32(200, 160, 61, 255)), first);
  EXPECT_NE(fingerprint_of(ui, "Checking files… 1/7", gold, 1920), first);
  ui.move_mouse(ImVec2(100, 100));  // moving the mouse alone over nothing draws nothing new
  EXPECT_EQ(fingerprint_of(ui, "Checking files… 1/7", gold), first);
}

}  // namespace
}  // namespace ombrel
