/*
 * Draws widgets and gradients through UiHarness and judges them by the colours and positions of
 * the vertices they leave, by the cursor, and by the clicks they report. Expected colours come
 * from the same look tables and constants the widgets use, so the tests check which state is shown
 * rather than particular shades. Mouse position and button state persist between frames, so a test
 * has to set them before it draws. Colour conversion is checked separately, without a context.
 */
#include "ui/widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/painters.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace ombrel {
namespace {

const ImRect BUTTON(100, 100, 300, 160);
// The centre of BUTTON, while OUTSIDE is still within the 960 × 540 window but clear of the
// button.
const ImVec2 INSIDE(200, 130);
const ImVec2 OUTSIDE(500, 400);
const ImU32 HIGHLIGHT = BUTTON_HIGHLIGHT.to_imgui();
const Color INNER_HALO = BUTTON_HALO[0];

class WidgetsTest : public ::testing::Test {
 protected:
  test::UiHarness ui;

  // Returns a body that click can run once per frame; it captures the fixture, so it must not
  // outlive the test.
  std::function<bool(ImDrawList&)> button(bool enabled, bool primary = true) {
    return [this, enabled, primary](ImDrawList& painter) {
      return ornate_button(painter, BUTTON, "Play", enabled, 28, primary, ui.fonts());
    };
  }
  // Draws a single frame and drops the click result, for tests that only look at the picture.
  void draw(bool enabled, bool primary = true) {
    ui.frame([&](ImDrawList& painter) { button(enabled, primary)(painter); });
  }
  // Top of the label's glyphs, found by the label colour.
  float label_top(Color label) const {
    // Screen y grows downwards, so the smallest y is the top.
    float top = 1e9f;
    for (const test::Vertex& v : ui.vertices_with(label.to_imgui(), BUTTON.Min, BUTTON.Max)) {
      top = std::min(top, v.pos.y);
    }
    return top;
  }
  // Searches the whole window rather than just BUTTON, because a halo can lie outside the button's
  // rectangle.
  bool drew(Color color) const {
    return !ui.vertices_with(color.to_imgui(), ImVec2(0, 0), ImVec2(960, 540)).empty();
  }
};

TEST_F(WidgetsTest, ClickIsAPressAndAReleaseOverTheButton) {
  struct Case {
    const char* name;
    bool enabled;
    ImVec2 press;
    ImVec2 release;
    int clicks;
  };
  // The two mixed cases show that neither a press nor a release over the button is enough by
  // itself.
  const Case cases[] = {
      {"pressed and released inside", true, INSIDE, INSIDE, 1},
      {"released outside", true, INSIDE, OUTSIDE, 0},
      {"pressed outside, released inside", true, OUTSIDE, INSIDE, 0},
      {"disabled", false, INSIDE, INSIDE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui.click(c.press, c.release, button(c.enabled)), c.clicks);
  }
}

TEST_F(WidgetsTest, StatesShowInColoursHighlightLabelAndCursor) {
  const ButtonLook idle = button_look(true, ButtonState::Idle);
  const ButtonLook hovered = button_look(true, ButtonState::Hovered);
  const ButtonLook pressed = button_look(true, ButtonState::Pressed);
  ui.move_mouse(OUTSIDE);
  draw(true);
  EXPECT_TRUE(drew(idle.fill_top));
  EXPECT_TRUE(drew(idle.label));
  EXPECT_FALSE(ui.vertices_with(HIGHLIGHT, BUTTON.Min, BUTTON.Max).empty());
  EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Arrow);

  ui.move_mouse(INSIDE);
  draw(true);
  EXPECT_TRUE(drew(hovered.fill_top));
  EXPECT_TRUE(drew(INNER_HALO));
  EXPECT_FALSE(ui.vertices_with(HIGHLIGHT, BUTTON.Min, BUTTON.Max).empty());
  EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Hand);
  const float hovered_top = label_top(hovered.label);

  // The pointer is still at INSIDE from the hover step, so this is a press over the button. Two
  // frames are drawn and only the second is inspected, since the vertices are those of the last
  // frame.
  ui.set_button(true);
  draw(true);
  draw(true);
  EXPECT_TRUE(drew(pressed.fill_top));
  EXPECT_FALSE(drew(INNER_HALO));
  EXPECT_TRUE(ui.vertices_with(HIGHLIGHT, BUTTON.Min, BUTTON.Max).empty());
  EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Hand);
  // A pressed label sits one pixel lower than a hovered one.
  EXPECT_FLOAT_EQ(label_top(pressed.label), hovered_top + 1.0f);
  ui.set_button(false);
}

TEST_F(WidgetsTest, DisabledButtonIgnoresThePointerInBothTones) {
  for (const bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "primary" : "secondary");
    ui.move_mouse(INSIDE);
    // One frame with the pointer over the button, then one with the mouse held, so both hovering
    // and pressing get a chance to show.
    draw(false, primary);
    ui.set_button(true);
    draw(false, primary);
    const ButtonLook disabled = button_look(primary, ButtonState::Disabled);
    EXPECT_TRUE(drew(disabled.fill_top));
    EXPECT_TRUE(drew(disabled.label));
    EXPECT_FALSE(drew(INNER_HALO));
    EXPECT_TRUE(ui.vertices_with(HIGHLIGHT, BUTTON.Min, BUTTON.Max).empty());
    EXPECT_EQ(ui.cursor(), ImGuiMouseCursor_Arrow);
    // Releases and draws once more so that the second tone does not start with the mouse already
    // held.
    ui.set_button(false);
    draw(false, primary);
  }
}

TEST_F(WidgetsTest, GoldCheckboxFlipsOnItsLabelAndKeepsItsColoursToItself) {
  bool value = true;
  // Compared after the checkbox has drawn: a style colour pushed and not popped would show up as a
  // different value.
  const ImVec4 frame_before = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
  ImVec4 frame_after;
  auto body = [&](ImDrawList&) {
    // The child spans x 458 to 918 and y 362 to 386, so both clicks below, at y 374, land halfway
    // down the row.
    ImGui::SetCursorScreenPos(ImVec2(458, 362));
    if (ImGui::BeginChild("##shortcut", ImVec2(460, 24))) {
      gold_checkbox(value, "Create a desktop shortcut", ui.fonts());
    }
    ImGui::EndChild();
    frame_after = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
    // The checkbox reports through `value`, so the click count is not used.
    return false;
  };
  ui.click(ImVec2(540, 374), body);  // on the label, right of the box
  EXPECT_FALSE(value);
  ui.click(ImVec2(469, 374), body);  // on the box
  EXPECT_TRUE(value);
  EXPECT_EQ(frame_after.w, frame_before.w);
  EXPECT_EQ(frame_after.x, frame_before.x);
  // The box is black at alpha 170 with a gold border, the check pale gold.
  EXPECT_TRUE(drew(Color::black(170)));
  EXPECT_TRUE(drew(GOLD_PALE));
}

TEST(ColorTest, ConversionsToTheToolkit) {
  // White at linear alpha 38/255, premultiplied in linear light, is stored as (108, 108, 108, 38).
  EXPECT_EQ(Color::from_unmultiplied(255, 255, 255, 38), Color::premultiplied(108, 108, 108, 38));
  // At full alpha, premultiplying changes nothing.
  EXPECT_EQ(Color::from_unmultiplied(15, 12, 10, 255), INK);
  EXPECT_EQ(GOLD.to_imgui(), IM_COL32(0xC9, 0xA3, 0x5C, 255));
  // Conversion divides the alpha back out: 32 × 255 / 77 is about 106, 26 gives 86 and 15 gives
  // 50.
  EXPECT_EQ(Color::premultiplied(32, 26, 15, 77).to_imgui(), IM_COL32(106, 86, 50, 77));
  // Straight alpha cannot brighten past the channel maximum: clamped.
  EXPECT_EQ(Color::premultiplied(108, 108, 108, 38).to_imgui(), IM_COL32(255, 255, 255, 38));
  // Zero alpha leaves no colour to recover, and the result is zero in all four channels.
  EXPECT_EQ(Color::transparent().to_imgui(), 0u);
}

TEST_F(WidgetsTest, GradientFadesTheOtherEndsColourToNothing) {
  ui.frame([](ImDrawList& painter) {
    paint_gradient(painter, ImVec2(10, 10), ImVec2(20, 30), GOLD_LIGHT, Color::transparent(),
                   false);
    paint_gradient(painter, ImVec2(30, 10), ImVec2(40, 30), BRONZE, BRONZE, true);
  });
  const ImU32 gold = GOLD_LIGHT.to_imgui();
  // The transparent end keeps gold's red, green and blue with zero alpha, so blending between the
  // edges does not darken towards black.
  const ImU32 faded = gold & ~IM_COL32_A_MASK;
  EXPECT_EQ(ui.vertices_with(gold, ImVec2(10, 10), ImVec2(10, 30)).size(), 2u);   // left edge
  EXPECT_EQ(ui.vertices_with(faded, ImVec2(20, 10), ImVec2(20, 30)).size(), 2u);  // right edge
  // Both ends have the same colour, so all four corners match.
  EXPECT_EQ(ui.vertices_with(BRONZE.to_imgui(), ImVec2(30, 10), ImVec2(40, 30)).size(), 4u);
}

}  // namespace
}  // namespace ombrel
