#include "ui/painters.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/theme.h"

namespace ombrel {
namespace {

constexpr int GLYPHS_PER_RESERVATION = 4096;

float snap(float value, float density) {
  return std::round(value * density) / density;
}

}  // namespace

void paint_text(ImDrawList& painter, const LaidOutText& text, Color color, ImVec2 top_left) {
  const TextLayout* layout = text.get();
  if (!layout || layout->glyphs.empty() || color.a == 0) return;
  const float scale = layout->scale;
  const float density = layout->density;
  // Oversampled glyphs are made to be drawn at fractional positions; the others stay on whole
  // pixels.
  const bool snap_x =
      layout->font->ConfigData == nullptr || layout->font->ConfigData->OversampleH <= 1;
  const ImVec2 clip_min = painter.GetClipRectMin();
  const ImVec2 clip_max = painter.GetClipRectMax();
  // The pen is snapped to whole physical pixels; the glyph bitmaps are whole pixels already, so
  // every glyph lands on the pixel grid and stays sharp at any zoom. Glyphs wholly outside the
  // clip rectangle are left out: a long text scrolled away costs nothing to draw.
  const auto quad = [&](const PlacedGlyph& placed) -> std::optional<ImRect> {
    const ImFontGlyph& glyph = *placed.glyph;
    if (!glyph.Visible) return std::nullopt;
    const float x = snap_x ? snap(top_left.x + placed.x, density) : top_left.x + placed.x;
    const float y = snap(top_left.y + placed.y, density);
    const ImRect rect(x + glyph.X0 * scale, y + glyph.Y0 * scale, x + glyph.X1 * scale,
                      y + glyph.Y1 * scale);
    if (rect.Max.x < clip_min.x || rect.Min.x > clip_max.x || rect.Max.y < clip_min.y ||
        rect.Min.y > clip_max.y) {
      return std::nullopt;
    }
    return rect;
  };
  int remaining = 0;
  for (const PlacedGlyph& placed : layout->glyphs) remaining += quad(placed) ? 1 : 0;
  if (remaining == 0) return;

  const ImU32 col = color.to_imgui();
  painter.PushTextureID(layout->font->ContainerAtlas->TexID);
  // Indices are 16 bits wide: each reservation stays far below 64 Ki vertices, so the draw list
  // can start a new vertex offset between two of them however long the text is.
  int reserved = 0;
  for (const PlacedGlyph& placed : layout->glyphs) {
    const std::optional<ImRect> rect = quad(placed);
    if (!rect) continue;
    if (reserved == 0) {
      reserved = std::min(remaining, GLYPHS_PER_RESERVATION);
      remaining -= reserved;
      painter.PrimReserve(reserved * 6, reserved * 4);
    }
    const ImFontGlyph& glyph = *placed.glyph;
    painter.PrimRectUV(rect->Min, rect->Max, ImVec2(glyph.U0, glyph.V0), ImVec2(glyph.U1, glyph.V1),
                       col);
    --reserved;
  }
  painter.PopTextureID();
}

void paint_shadowed_text(ImDrawList& painter, const LaidOutText& text, Color color, ImVec2 top_left,
                         float shadow) {
  if (text.empty()) return;
  paint_text(painter, text, Color::black(230), ImVec2(top_left.x, top_left.y + shadow));
  paint_text(painter, text, color, top_left);
}

void paint_gradient(ImDrawList& painter, ImVec2 min, ImVec2 max, Color first, Color second,
                    bool vertical) {
  // A transparent end takes the other end's hue at alpha 0, which is what interpolating the
  // premultiplied colours gives.
  const ImU32 a = first.a == 0 ? second.to_imgui_transparent() : first.to_imgui();
  const ImU32 b = second.a == 0 ? first.to_imgui_transparent() : second.to_imgui();
  if (vertical) {
    painter.AddRectFilledMultiColor(min, max, a, a, b, b);
  } else {
    painter.AddRectFilledMultiColor(min, max, a, b, b, a);
  }
}

void paint_diamond(ImDrawList& painter, Color color, ImVec2 centre, float r) {
  // Clockwise on screen, as anti-aliased filling wants.
  const ImVec2 points[4] = {ImVec2(centre.x, centre.y - r), ImVec2(centre.x + r, centre.y),
                            ImVec2(centre.x, centre.y + r), ImVec2(centre.x - r, centre.y)};
  painter.AddConvexPolyFilled(points, 4, color.to_imgui());
}

void paint_gem(ImDrawList& painter, ImVec2 centre, float size) {
  paint_diamond(painter, INK, centre, size + 2.0f);
  paint_diamond(painter, GOLD, centre, size);
  paint_diamond(painter, GOLD_PALE, ImVec2(centre.x, centre.y - 1.0f), 0.36f * size);
}

void ornate_frame(ImDrawList& painter, ImVec2 min, ImVec2 max) {
  painter.AddRectFilled(min, max, Color::from_unmultiplied(15, 12, 10, 222).to_imgui());
  // AddRect strokes half a point inside the rectangle, so a 1-point line fills whole pixels.
  painter.AddRect(min, max, BRONZE.to_imgui(), 0.0f, 0, 1.0f);
  painter.AddRect(ImVec2(min.x + 3.0f, min.y + 3.0f), ImVec2(max.x - 3.0f, max.y - 3.0f),
                  Color::premultiplied(50, 43, 27, 56).to_imgui(), 0.0f, 0, 1.0f);
  paint_gem(painter, min, 5.0f);
  paint_gem(painter, ImVec2(max.x, min.y), 5.0f);
  paint_gem(painter, ImVec2(min.x, max.y), 5.0f);
  paint_gem(painter, max, 5.0f);
}

}  // namespace ombrel
