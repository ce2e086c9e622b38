/*
 * Draws the launcher's own button and dresses Dear ImGui's checkbox in the same palette. The
 * button is immediate mode: each call registers its rectangle as an ImGui item, reads the mouse
 * against it, turns that into one state, looks up the colours for the state and paints from the
 * back forwards. No state is stored here; ImGui remembers which item is being pressed between
 * frames. The checkbox leaves drawing and clicking to ImGui and changes the style around that one
 * call.
 */
#include "ui/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "ui/painters.h"
#include "ui/text_layout.h"
#include "ui/theme.h"

namespace ombrel {
namespace {

// Both tones share these when disabled, so a disabled primary button differs from a dark one by
// its gem size alone.
constexpr Color DISABLED_TOP = Color::opaque(0x2E2720);
constexpr Color DISABLED_BOTTOM = Color::opaque(0x1B1612);
constexpr Color DISABLED_LABEL = Color::opaque(0x7D715F);

// Strokes a closed rectangle path exactly through the given corners.
void stroke_rect(ImDrawList& painter, ImVec2 min, ImVec2 max, Color color, float thickness) {
  // PathRect adds no offset, unlike AddRect, which moves its corners in by half a unit. Callers
  // must therefore pass the centre line of the stroke.
  painter.PathRect(min, max);
  painter.PathStroke(color.to_imgui(), ImDrawFlags_Closed, thickness);
}

}  // namespace

// The initialisers are positional, in the field order of ButtonLook: two fills, border, label,
// halo, highlight, label offset, gem size. Reordering the fields would silently swap colours or
// flags.
ButtonLook button_look(bool primary, ButtonState state) {
  const float gem = primary ? 4.5f : 3.5f;
  switch (state) {
    case ButtonState::Disabled:
      return {DISABLED_TOP, DISABLED_BOTTOM, BRONZE, DISABLED_LABEL, false, false, 0, gem};
    case ButtonState::Idle:
      return primary ? ButtonLook{Color::opaque(0xBE8E40),
                                  Color::opaque(0x6C4A1E),
                                  GOLD_LIGHT,
                                  Color::opaque(0xFFF0CD),
                                  false,
                                  true,
                                  0,
                                  gem}
                     : ButtonLook{Color::opaque(0x2C231A),
                                  Color::opaque(0x16120E),
                                  GOLD,
                                  GOLD_LIGHT,
                                  false,
                                  true,
                                  0,
                                  gem};
    case ButtonState::Hovered:
      return primary ? ButtonLook{Color::opaque(0xDEAE5A),
                                  Color::opaque(0x845A24),
                                  GOLD_PALE,
                                  Color::opaque(0xFFF7E2),
                                  true,
                                  true,
                                  0,
                                  gem}
                     : ButtonLook{Color::opaque(0x403222),
                                  Color::opaque(0x201A13),
                                  GOLD_PALE,
                                  GOLD_PALE,
                                  true,
                                  true,
                                  0,
                                  gem};
    // The gradient turns over, darker at the top, and the label drops one point, so the button
    // looks pushed in.
    case ButtonState::Pressed:
      return primary ? ButtonLook{Color::opaque(0x704E22),
                                  Color::opaque(0x966C32),
                                  GOLD_LIGHT,
                                  GOLD_PALE,
                                  false,
                                  false,
                                  1,
                                  gem}
                     : ButtonLook{Color::opaque(0x16120E),
                                  Color::opaque(0x261E16),
                                  GOLD_LIGHT,
                                  GOLD_LIGHT,
                                  false,
                                  false,
                                  1,
                                  gem};
  }
  // Reached just for a value outside the four enumerators.
  return {};
}

bool ornate_button(ImDrawList& painter, const ImRect& rect, std::string_view label, bool enabled,
                   float font_size, bool primary, const FontLibrary& fonts) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Both ends are passed because a string_view need not end in a null. Two buttons with the same
  // label under the same id stack would share an id and clash.
  const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
  // False when the rectangle is clipped away; the mouse is then not tested and the button is
  // painted as idle.
  const bool registered =
      ImGui::ItemAdd(rect, id, nullptr, enabled ? ImGuiItemFlags_None : ImGuiItemFlags_Disabled);
  bool hovered = false;
  bool held = false;
  bool clicked = false;
  if (enabled && registered) clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);

  // Hover is tested before held: dragging off a pressed button shows it idle although the mouse
  // button is still down, and dragging back shows it pressed again.
  const ButtonState state = !enabled   ? ButtonState::Disabled
                            : !hovered ? ButtonState::Idle
                            : held     ? ButtonState::Pressed
                                       : ButtonState::Hovered;
  const ButtonLook look = button_look(primary, state);
  const ImVec2 min = rect.Min;
  const ImVec2 max = rect.Max;

  if (look.halo) {
    for (int i = 1; i <= 4; ++i) {
      // Rings are centred 1.5, 3, 4.5 and 6 points out and are 1.5 wide, so they touch without
      // overlapping. The last one reaches 6.75 points beyond the rectangle, which the painter's
      // clip must leave room for.
      const float grow = 1.5f * static_cast<float>(i);
      stroke_rect(painter, ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                  BUTTON_HALO[i - 1], 1.5f);
    }
  }
  paint_gradient(painter, min, max, look.fill_top, look.fill_bottom, true);
  // Outer ink outline and inner border, each one point wide, on whole pixels inside the edge.
  stroke_rect(painter, ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), INK,
              1.0f);
  stroke_rect(painter, ImVec2(min.x + 1.5f, min.y + 1.5f), ImVec2(max.x - 1.5f, max.y - 1.5f),
              look.border, 1.0f);
  if (look.highlight) {
    // Centred at 2.5, the hairline covers 2 to 3 points below the top, directly under the border's
    // 1 to 2.
    painter.PathLineTo(ImVec2(min.x + 3.0f, min.y + 2.5f));
    painter.PathLineTo(ImVec2(max.x - 3.0f, min.y + 2.5f));
    painter.PathStroke(BUTTON_HIGHLIGHT.to_imgui(), ImDrawFlags_None, 1.0f);
  }
  paint_gem(painter, min, look.gem_size);
  paint_gem(painter, ImVec2(max.x, min.y), look.gem_size);
  paint_gem(painter, ImVec2(min.x, max.y), look.gem_size);
  paint_gem(painter, max, look.gem_size);

  const LaidOutText text =
      layout_text(fonts, label, {Family::Title, font_size}, 1, NO_WRAP, 0.12f * font_size);
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  // The measured width includes the spacing after the last glyph. Half of it is added back so the
  // visible letters are centred: at size 20 the spacing is 2.4 and the shift 1.2.
  const ImVec2 top_left(centre.x - text.width() / 2 + 0.06f * font_size,
                        centre.y - text.height() / 2 + look.label_offset);
  paint_shadowed_text(painter, text, look.label, top_left, 1.5f);

  if (state == ButtonState::Hovered || state == ButtonState::Pressed) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked && enabled;
}

void gold_checkbox(bool& value, std::string_view label, const FontLibrary& fonts) {
  // The box's edges fade over one physical pixel at any zoom (the child area's own list).
  ImGui::GetWindowDrawList()->_FringeScale = 1.0f / fonts.density;
  const ImVec4 box = ImGui::ColorConvertU32ToFloat4(Color::black(170).to_imgui());
  // All three frame states get one colour, so the box does not change under the mouse.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, box);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, box);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, box);
  ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(GOLD.to_imgui()));
  ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_CheckMark, ImGui::ColorConvertU32ToFloat4(GOLD_PALE.to_imgui()));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(PARCHMENT.to_imgui()));
  // Without a border size above zero ImGui would not draw the gold border.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImFont* font = fonts.find({Family::Body, 15});
  if (font) ImGui::PushFont(font);
  // Checkbox needs a null-terminated string, which a string_view does not promise.
  const std::string text(label);
  ImGui::Checkbox(text.c_str(), &value);
  if (font) ImGui::PopFont();
  ImGui::PopStyleVar();
  // Must equal the number of colours pushed above, or the style stack leaks into later widgets.
  ImGui::PopStyleColor(7);
}

}  // namespace ombrel
