/*
 * Turns UTF-8 text into rows of placed glyphs and keeps finished layouts in a least-recently-used
 * cache. On a miss, layout_text has lay_out decode the text, wrap each line, cut surplus rows with
 * an ellipsis and compute glyph positions. Shaper supplies the advances and kerning for all of
 * these steps, so measuring and placing agree. Layouts hold plain pointers to the font and its
 * glyphs, and the cache key leaves out font object and density, so cached layouts must be cleared
 * when either changes.
 */
#include "ui/text_layout.h"

#include "text/utf8.h"

#include <imgui.h>

#include <cstring>
#include <list>
#include <unordered_map>

namespace ombrel {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t ELLIPSIS = 0x2026;

// Decodes UTF-8; each malformed byte becomes U+FFFD.
std::u32string decode_text(std::string_view text) {
  std::u32string out;
  // Each decoded character uses at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    out.push_back(c.valid ? c.code_point : REPLACEMENT);
    text.remove_prefix(c.length);
  }
  return out;
}

struct Char {
  char32_t cp;
  const ImFontGlyph* glyph;  // the atlas bitmap
  OutlineGlyph outline;      // exact advance and kerning identity (face null: atlas advance)
  float advance;             // points, letter spacing included
};
using Row = std::vector<Char>;

// Break opportunities; a no-break space is not one.
bool is_space(char32_t cp) {
  return cp == U' ';
}

void trim_trailing_spaces(Row& row) {
  while (!row.empty() && is_space(row.back().cp)) row.pop_back();
}

// Holds references to the library and the font, so it must not outlive them; lay_out uses it as a
// local.
class Shaper {
 public:
  Shaper(const FontLibrary& fonts, const ImFont& font, FontSpec spec, float scale, float spacing)
      : fonts_(fonts), font_(font), spec_(spec), scale_(scale), spacing_(spacing) {}

  // The outline's advance wins; without one the atlas advance is scaled to the requested size.
  // With neither, the character takes up just the letter spacing. The original code point is kept
  // even when another glyph is shown for it.
  [[nodiscard]] Char make(char32_t cp) const {
    // ImWchar is 16 bits wide: anything beyond the basic plane shows as the missing glyph.
    const auto code = static_cast<ImWchar>(cp > 0xFFFF ? REPLACEMENT : cp);
    const ImFontGlyph* glyph = font_.FindGlyph(code);
    Char c{cp, glyph, {}, 0};
    if (const std::optional<OutlineGlyph> outline = fonts_.outline_glyph(spec_, cp)) {
      c.outline = *outline;
      c.advance = outline->advance;
    } else if (glyph) {
      c.advance = glyph->AdvanceX * scale_;
    }
    c.advance += spacing_;
    return c;
  }
  // Pen adjustment between two neighbours of a row.
  [[nodiscard]] float kern(const Char& left, const Char& right) const {
    return fonts_.kerning(spec_, left.outline, right.outline);
  }
  // Includes the spacing after the last character; a comparison with a maximum width has to take
  // it off.
  [[nodiscard]] float row_width(const Row& row) const {
    float width = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) width += kern(row[i - 1], row[i]);
      width += row[i].advance;
    }
    return width;
  }
  [[nodiscard]] float spacing() const { return spacing_; }

 private:
  const FontLibrary& fonts_;
  const ImFont& font_;
  FontSpec spec_;
  float scale_;
  float spacing_;
};

// Greedy word wrap of one line of the text (no line breaks inside).
void wrap_line(const std::u32string& line, const Shaper& shaper, float max_width,
               std::vector<Row>& rows) {
  Row row;
  // Kept equal to row_width(row) throughout the loop, so the row need not be measured again for
  // each character.
  float width = 0;
  for (char32_t cp : line) {
    const Char c = shaper.make(cp);
    const float kern = row.empty() ? 0.0f : shaper.kern(row.back(), c);
    // A row may hang spaces past the edge; only a visible glyph forces a break. The spacing
    // after the last glyph does not count against the width.
    if (!is_space(cp) && !row.empty() && width + kern + c.advance - shaper.spacing() > max_width) {
      // Becomes the index just after the last space. With 10-point characters, no kerning and a
      // limit of 45, "ab cd" overflows at d: break_at is 3, "ab" is finished and "c" moves down,
      // to be joined by d.
      std::size_t break_at = row.size();
      while (break_at > 0 && !is_space(row[break_at - 1].cp)) --break_at;
      Row rest;
      if (break_at > 0) {  // break after the last space; the word moves down
        rest.assign(row.begin() + static_cast<std::ptrdiff_t>(break_at), row.end());
        row.resize(break_at);
      }  // else: one word wider than the row, broken where it overflows
      trim_trailing_spaces(row);
      rows.push_back(std::move(row));
      row = std::move(rest);
      // Measured afresh because the first character of the new row no longer has a left neighbour
      // to kern with.
      width = shaper.row_width(row);
      row.push_back(c);
      width += (row.size() > 1 ? shaper.kern(row[row.size() - 2], c) : 0.0f) + c.advance;
      continue;
    }
    row.push_back(c);
    width += kern + c.advance;
  }
  trim_trailing_spaces(row);
  // Pushed even when empty, so a blank line keeps its height and empty text still gives one row.
  rows.push_back(std::move(row));
}

std::string cache_key(std::string_view text, FontSpec font, unsigned max_rows, float max_width,
                      float letter_spacing) {
  // The numbers fill a prefix of fixed length and the text follows, so text bytes cannot be
  // mistaken for a setting. Floats are compared by their bits.
  std::string key(sizeof(float) * 3 + sizeof(unsigned) + 1, '\0');
  char* out = key.data();
  *out++ = static_cast<char>(font.family);
  std::memcpy(out, &font.size, sizeof(float));
  out += sizeof(float);
  std::memcpy(out, &max_rows, sizeof(unsigned));
  out += sizeof(unsigned);
  std::memcpy(out, &max_width, sizeof(float));
  out += sizeof(float);
  std::memcpy(out, &letter_spacing, sizeof(float));
  key.append(text);
  return key;
}

std::shared_ptr<const TextLayout> lay_out(const FontLibrary& fonts, const ImFont& font,
                                          float density, std::string_view text, FontSpec spec,
                                          unsigned max_rows, float max_width,
                                          float letter_spacing) {
  auto layout = std::make_shared<TextLayout>();
  layout->font = &font;
  // A 15.5-point request on a font baked at 31 gives 0.5. layout_text has already turned away a
  // font size of zero or less.
  layout->scale = spec.size / font.FontSize;
  layout->density = density;
  layout->row_height = spec.size;
  const Shaper shaper(fonts, font, spec, layout->scale, letter_spacing);

  std::vector<Row> rows;
  std::u32string line;
  for (char32_t cp : decode_text(text)) {
    // Tabs become one space and other control characters, carriage returns included, are dropped.
    // The call after the loop handles the last line, so "a\n" gives two rows.
    if (cp == U'\n') {
      wrap_line(line, shaper, max_width, rows);
      line.clear();
    } else if (cp == U'\t') {
      line.push_back(U' ');
    } else if (cp >= 0x20 && cp != 0x7F) {
      line.push_back(cp);
    }
  }
  wrap_line(line, shaper, max_width, rows);

  // Zero rows is treated as one, so rows.back() below has a row to return.
  const std::size_t limit = max_rows == 0 ? 1 : max_rows;
  if (rows.size() > limit) {
    rows.resize(limit);
    Row& last = rows.back();
    const Char ellipsis = shaper.make(ELLIPSIS);
    trim_trailing_spaces(last);
    // Drops characters from the end until the ellipsis fits, kerning it against each new last
    // character in turn. If nothing fits beside it, the ellipsis stands alone, even when wider
    // than max_width.
    while (!last.empty() && shaper.row_width(last) + shaper.kern(last.back(), ellipsis) +
                                    ellipsis.advance - letter_spacing >
                                max_width) {
      last.pop_back();
      trim_trailing_spaces(last);
    }
    last.push_back(ellipsis);
  }

  float y = 0;
  for (const Row& row : rows) {
    TextRow out;
    float x = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const Char& c = row[i];
      if (i > 0) x += shaper.kern(row[i - 1], c);
      // A character without a glyph draws nothing but still moves the pen and stays in the row's
      // text.
      if (c.glyph) layout->glyphs.push_back({c.glyph, x, y});
      append_utf8(out.text, c.cp);
      x += c.advance;
    }
    // The spacing after the last character is part of the width, which is why callers that centre
    // spaced text subtract it.
    out.width = x;
    layout->width = std::max(layout->width, x);
    layout->rows.push_back(std::move(out));
    y += layout->row_height;
  }
  layout->height = y;
  return layout;
}

}  // namespace

LaidOutText layout_text(const FontLibrary& fonts, std::string_view text, FontSpec font,
                        unsigned max_rows, float max_width, float letter_spacing) {
  const ImFont* face = fonts.find(font);
  // The empty result is not cached, so a later call tries the font again.
  if (!face || face->FontSize <= 0) return LaidOutText{};
  std::string key = cache_key(text, font, max_rows, max_width, letter_spacing);
  LayoutCache& cache = fonts.layouts();
  if (auto found = cache.find(key)) return LaidOutText(std::move(found));
  auto layout =
      lay_out(fonts, *face, fonts.density, text, font, max_rows, max_width, letter_spacing);
  // The cache and the returned text share the layout, so eviction does not pull it from under a
  // caller still holding it.
  cache.insert(key, layout);
  return LaidOutText(std::move(layout));
}

// Each entry of order has exactly one index record pointing at it. List iterators stay valid when
// other nodes are moved or removed, so they can be stored.
struct LayoutCache::Impl {
  using Entry = std::pair<std::string, std::shared_ptr<const TextLayout>>;
  std::size_t capacity;
  std::list<Entry> order;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index;
};

LayoutCache::LayoutCache(std::size_t capacity) : impl_(std::make_unique<Impl>()) {
  // At least 1, since with 0 insert would evict the entry it has just added.
  impl_->capacity = capacity == 0 ? 1 : capacity;
}
LayoutCache::~LayoutCache() = default;

std::shared_ptr<const TextLayout> LayoutCache::find(const std::string& key) {
  const auto it = impl_->index.find(key);
  if (it == impl_->index.end()) return nullptr;
  // Moves the node to the front without copying, so the stored iterator still holds.
  impl_->order.splice(impl_->order.begin(), impl_->order, it->second);
  return it->second->second;
}

void LayoutCache::insert(const std::string& key, std::shared_ptr<const TextLayout> layout) {
  if (const auto it = impl_->index.find(key); it != impl_->index.end()) {
    it->second->second = std::move(layout);
    impl_->order.splice(impl_->order.begin(), impl_->order, it->second);
    return;
  }
  impl_->order.emplace_front(key, std::move(layout));
  impl_->index.emplace(key, impl_->order.begin());
  // One insertion adds at most one entry, so one eviction is enough. With capacity 2, inserting a
  // and b, finding a, then inserting c drops b.
  if (impl_->order.size() > impl_->capacity) {
    // Goes before pop_back, because the key is read from the node that pop_back destroys.
    impl_->index.erase(impl_->order.back().first);
    impl_->order.pop_back();
  }
}

void LayoutCache::clear() {
  // Both go together: index entries left behind would point at destroyed nodes.
  impl_->order.clear();
  impl_->index.clear();
}

std::size_t LayoutCache::size() const {
  return impl_->order.size();
}

}  // namespace ombrel
