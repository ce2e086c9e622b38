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
