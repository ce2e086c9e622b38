#pragma once
// The baked font faces, by family and size, and the cache of laid-out texts that refer to them.
// Filled once by apply_theme.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace ombrel {

enum class Family : std::uint8_t { Body, Title };

struct FontSpec {
  Family family = Family::Body;
  float size = 14.0f;  // logical points

  bool operator==(const FontSpec&) const = default;
};

class LayoutCache;
struct Outlines;

struct AtlasDeleter {
  void operator()(ImFontAtlas* atlas) const;
};
using AtlasOwner = std::unique_ptr<ImFontAtlas, AtlasDeleter>;

// A character as the face outlines describe it, before the atlas rounds it to whole pixels.
struct OutlineGlyph {
  const void* face = nullptr;  // which face draws it (title falls back to body)
  int index = 0;               // glyph index in that face
  float advance = 0;           // points
};

class FontLibrary {
 public:
  struct Face {
    Family family;
    float size;  // logical points
    ImFont* font;
  };

  FontLibrary();
  ~FontLibrary();
  FontLibrary(FontLibrary&&) noexcept;
  FontLibrary& operator=(FontLibrary&&) noexcept;
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  float density = 1.0f;  // physical pixels per point the faces were baked at
  std::vector<Face> faces;
  // The atlas holding `faces` until apply_theme hands it to the toolkit's context, which then
  // owns it (null from then on).
  AtlasOwner atlas;

  // The face baked for exactly this family and size, else the closest of the family (null
  // before apply_theme).
  [[nodiscard]] ImFont* find(FontSpec spec) const;

  // Unrounded advance of `cp` at `spec` from the face that draws it; absent when neither face
  // has it (the atlas's missing-glyph box is used then).
  [[nodiscard]] std::optional<OutlineGlyph> outline_glyph(FontSpec spec, char32_t cp) const;
  // Pair kerning in points between two glyphs of the same face, else 0.
  [[nodiscard]] float kerning(FontSpec spec, const OutlineGlyph& left,
                              const OutlineGlyph& right) const;

  // Laid-out texts, kept across frames; emptied whenever the faces change.
  [[nodiscard]] LayoutCache& layouts() const { return *layouts_; }

 private:
  std::unique_ptr<LayoutCache> layouts_;
  std::unique_ptr<Outlines> outlines_;
};

}  // namespace ombrel
