#pragma once
// Shapes of the launcher's look. They only add to the given draw list; none takes layout space.
// Coordinates are logical points in screen space.

#include "ui/color.h"
#include "ui/text_layout.h"

struct ImDrawList;
struct ImVec2;

namespace ombrel {

// A laid-out text with its top-left corner at `top_left`, glyphs snapped to physical pixels.
void paint_text(ImDrawList& painter, const LaidOutText& text, Color color, ImVec2 top_left);

// The text in black at alpha 230 `shadow` points lower, then in `color` at `top_left`.
void paint_shadowed_text(ImDrawList& painter, const LaidOutText& text, Color color, ImVec2 top_left,
                         float shadow);

// Two-colour linear fill of the rectangle: `first` at the top (vertical) or left, `second` at the
// bottom or right. A fully transparent end fades the other colour out.
void paint_gradient(ImDrawList& painter, ImVec2 min, ImVec2 max, Color first, Color second,
                    bool vertical);

// A filled diamond with half-diagonal `r`.
void paint_diamond(ImDrawList& painter, Color color, ImVec2 centre, float r);

// The three-layer gem ornament: ink backing (size + 2), gold body, pale highlight.
void paint_gem(ImDrawList& painter, ImVec2 centre, float size);

// The framed-panel background: translucent ink, bronze outline, gold hairline, corner gems.
void ornate_frame(ImDrawList& painter, ImVec2 min, ImVec2 max);

}  // namespace ombrel
