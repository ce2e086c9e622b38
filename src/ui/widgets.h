#pragma once
// The launcher's interactive widgets, on Dear ImGui's item and button machinery.

#include <string_view>

#include "ui/color.h"
#include "ui/fonts.h"

struct ImDrawList;
struct ImRect;

namespace ombrel {

enum class ButtonState { Disabled, Idle, Hovered, Pressed };

struct ButtonLook {
  Color fill_top;
  Color fill_bottom;
  Color border;
  Color label;
  bool halo;
  bool highlight;
  float label_offset;  // points the label moves down
  float gem_size;
};

// The hover halo, innermost first: GOLD_LIGHT at opacity 0.16 − 0.03 × i.
inline constexpr Color BUTTON_HALO[4] = {
    Color::premultiplied(30, 25, 16, 33), Color::premultiplied(23, 19, 12, 25),
    Color::premultiplied(16, 14, 9, 18), Color::premultiplied(9, 8, 5, 10)};
// The hairline under a button's top edge: white at alpha 38, premultiplied in linear light.
inline constexpr Color BUTTON_HIGHLIGHT = Color::premultiplied(108, 108, 108, 38);

// Colours and ornaments of a button in a state; `primary` is the amber tone (Install, Play),
// otherwise the dark one (Browse…, Retry).
[[nodiscard]] ButtonLook button_look(bool primary, ButtonState state);

// Draws a button filling `rect` exactly in `painter` and registers `rect` for interaction in the
// current ImGui window under the window's id stack plus `label`, without moving its cursor. True
// in the frame it was clicked: pressed on it and released over it. A disabled button never is.
bool ornate_button(ImDrawList& painter, const ImRect& rect, std::string_view label, bool enabled,
                   float font_size, bool primary, const FontLibrary& fonts);

// The toolkit's checkbox in gold (black box, gold border, pale check) with a body-15 parchment
// label, at the cursor of the current window; the caller opens a child window at the checkbox's
// rectangle. The colour changes are undone before it returns. Flips `value` when clicked.
void gold_checkbox(bool& value, std::string_view label, const FontLibrary& fonts);

}  // namespace ombrel
