/*
 * Looks up baked faces and measures glyphs from the embedded font outlines. A caller gets an
 * outline glyph for each character, then passes neighbouring glyphs back for kerning; both
 * measures are scaled from font units to points by the same height.
 */
#include "ui/fonts.h"

#include <imgui.h>
#include <stb_truetype.h>

#include <cmath>

#include "ui/embedded_fonts.h"
#include "ui/text_layout.h"

namespace ombrel {

// The embedded faces read by stb_truetype for their exact advances and GPOS kerning; the atlas
// only keeps advances rounded to whole pixels, which spaces letters unevenly.
struct Outlines {
  struct Face {
    stbtt_fontinfo info{};
    bool ok = false;
    float height_units = 1;  // ascender − descender: the atlas sizes faces by this height

    void load(const unsigned char* data) {
      // stb_truetype keeps a pointer to the font data instead of copying it, so the data must
      // outlive this face.
      ok = stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)) != 0;
      if (!ok) return;
      int ascent = 0;
      int descent = 0;
      int gap = 0;
      stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
      // A face without positive height is rejected, because the height is a divisor later.
      ok = ascent - descent > 0;
      height_units = static_cast<float>(ascent - descent);
    }
  };
  Face title;
  Face body;
};

void AtlasDeleter::operator()(ImFontAtlas* atlas) const {
  IM_DELETE(atlas);
}

FontLibrary::FontLibrary()
    : layouts_(std::make_unique<LayoutCache>()), outlines_(std::make_unique<Outlines>()) {
  outlines_->title.load(assets::font_title);
  outlines_->body.load(assets::font_body);
}
// Defaulted here, where LayoutCache and Outlines are complete types, as their unique_ptr members
// need.
FontLibrary::~FontLibrary() = default;
FontLibrary::FontLibrary(FontLibrary&&) noexcept = default;
FontLibrary& FontLibrary::operator=(FontLibrary&&) noexcept = default;

ImFont* FontLibrary::find(FontSpec spec) const {
  ImFont* best = nullptr;
  float best_distance = 0;
  for (const Face& face : faces) {
    if (face.family != spec.family) continue;
    const float distance = std::abs(face.size - spec.size);
    // On equal distance the face listed first wins.
    if (!best || distance < best_distance) {
      best = face.font;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<OutlineGlyph> FontLibrary::outline_glyph(FontSpec spec, char32_t cp) const {
  // Null after this library has been moved from.
  if (!outlines_) return std::nullopt;
  const auto code = static_cast<int>(cp);
  for (const Outlines::Face* face : {&outlines_->title, &outlines_->body}) {
    if (face == &outlines_->title && spec.family != Family::Title) continue;
    if (!face->ok) continue;
    const int index = stbtt_FindGlyphIndex(&face->info, code);
    // Index 0 is the missing glyph, so the search goes on to the body face.
    if (index == 0) continue;
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&face->info, index, &advance, &bearing);
    // An advance of 500 units at size 14 in a face 1000 units high gives 7 points. The face
    // pointer refers into outlines_ and is valid only as long as that object.
    return OutlineGlyph{face, index, static_cast<float>(advance) * spec.size / face->height_units};
  }
  return std::nullopt;
}

float FontLibrary::kerning(FontSpec spec, const OutlineGlyph& left,
                           const OutlineGlyph& right) const {
  // Glyph indexes mean something only within their own face, so a title glyph beside a body
  // fallback gets no kerning.
  if (left.face == nullptr || left.face != right.face) return 0.0f;
  const auto* face = static_cast<const Outlines::Face*>(left.face);
  const int units = stbtt_GetGlyphKernAdvance(&face->info, left.index, right.index);
  return static_cast<float>(units) * spec.size / face->height_units;
}

}  // namespace ombrel
