#pragma once
// Text laid out on the atlas's glyph metrics: letter spacing, word wrap, explicit line breaks and a
// row limit ending in "…". Results are shared and cached, so painting a text twice, or the same
// text every frame, costs one layout.

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts.h"

struct ImFont;
struct ImFontGlyph;

namespace ombrel {

inline constexpr float NO_WRAP = std::numeric_limits<float>::infinity();
inline constexpr unsigned UNLIMITED_ROWS = std::numeric_limits<unsigned>::max();

struct PlacedGlyph {
  const ImFontGlyph* glyph;  // in `font` (a title face holds the body glyphs it lacks)
  float x;                   // pen position relative to the text's top-left corner, in points
  float y;                   // top of the glyph's row
};

struct TextRow {
  std::string text;  // the row's characters as laid out (UTF-8), "…" included
  float width = 0;   // advances plus letter spacing of every glyph, in points
};

struct TextLayout {
  const ImFont* font = nullptr;
  float scale = 1;       // logical points per baked pixel
  float density = 1;     // physical pixels per point the face was baked at
  float row_height = 0;  // points
  float width = 0;       // widest row
  float height = 0;      // rows × row height
  std::vector<TextRow> rows;
  std::vector<PlacedGlyph> glyphs;  // visible and invisible (spaces are skipped)
};

class LaidOutText {
 public:
  LaidOutText() = default;
  explicit LaidOutText(std::shared_ptr<const TextLayout> layout) : layout_(std::move(layout)) {}

  // Nothing to paint (no glyphs, or no font).
  [[nodiscard]] bool empty() const { return !layout_ || layout_->glyphs.empty(); }
  [[nodiscard]] float width() const { return layout_ ? layout_->width : 0.0f; }
  [[nodiscard]] float height() const { return layout_ ? layout_->height : 0.0f; }
  [[nodiscard]] float row_height() const { return layout_ ? layout_->row_height : 0.0f; }
  [[nodiscard]] std::size_t row_count() const { return layout_ ? layout_->rows.size() : 0; }
  [[nodiscard]] const TextRow& row(std::size_t index) const { return layout_->rows.at(index); }
  [[nodiscard]] const TextLayout* get() const { return layout_.get(); }

 private:
  std::shared_ptr<const TextLayout> layout_;
};

// `max_rows` ≥ 1 (0 counts as 1); `max_width` NO_WRAP for one row per line of the text;
// `letter_spacing` points after every glyph. An empty text gives one empty row.
[[nodiscard]] LaidOutText layout_text(const FontLibrary& fonts, std::string_view text,
                                      FontSpec font, unsigned max_rows, float max_width,
                                      float letter_spacing = 0.0f);

// The height layout_text would give, without keeping (or caching) the layout: for measuring
// many texts of which few are shown.
[[nodiscard]] float text_height(const FontLibrary& fonts, std::string_view text, FontSpec font,
                                unsigned max_rows, float max_width, float letter_spacing = 0.0f);

// Least-recently-used store of layouts by everything that decides them, bounded by the memory
// they take rather than by their number (a manifest decides how many texts there are). A layout
// used in the current frame is never dropped before the frame ends, so no text is laid out twice
// in one frame however small the bound.
class LayoutCache {
 public:
  static constexpr std::size_t DEFAULT_BUDGET = std::size_t{32} << 20;  // bytes

  explicit LayoutCache(std::size_t budget_bytes = DEFAULT_BUDGET);
  ~LayoutCache();
  LayoutCache(const LayoutCache&) = delete;
  LayoutCache& operator=(const LayoutCache&) = delete;

  // `frame` numbers the frame that asks (the toolkit's frame count); entries found or inserted
  // in the newest frame seen are kept until a later frame begins.
  [[nodiscard]] std::shared_ptr<const TextLayout> find(const std::string& key, int frame);
  void insert(const std::string& key, std::shared_ptr<const TextLayout> layout, int frame);
  void clear();
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t bytes() const;  // what the entries take, as estimated
  // Every insert so far: each one is a text that had to be laid out.
  [[nodiscard]] std::size_t insertions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Memory one cached layout takes under `key`, as the cache counts it.
[[nodiscard]] std::size_t layout_bytes(const std::string& key, const TextLayout& layout);

}  // namespace ombrel
