#include "ui/text_layout.h"

#include "text/utf8.h"

#include <imgui.h>

#include <algorithm>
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

// The text's rows, wrapped at `max_width`, before the row limit.
std::vector<Row> wrap_rows(std::string_view text, const Shaper& shaper, float max_width) {
  std::vector<Row> rows;
  std::u32string line;
  for (char32_t cp : decode_text(text)) {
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
  return rows;
}

std::shared_ptr<const TextLayout> lay_out(const FontLibrary& fonts, const ImFont& font,
                                          float density, std::string_view text, FontSpec spec,
                                          unsigned max_rows, float max_width,
                                          float letter_spacing) {
  auto layout = std::make_shared<TextLayout>();
  layout->font = &font;
  layout->scale = spec.size / font.FontSize;
  layout->density = density;
  layout->row_height = spec.size;
  const Shaper shaper(fonts, font, spec, layout->scale, letter_spacing);

  std::vector<Row> rows = wrap_rows(text, shaper, max_width);

  const std::size_t limit = max_rows == 0 ? 1 : max_rows;
  if (rows.size() > limit) {
    rows.resize(limit);
    Row& last = rows.back();
    const Char ellipsis = shaper.make(ELLIPSIS);
    trim_trailing_spaces(last);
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
      if (c.glyph) layout->glyphs.push_back({c.glyph, x, y});
      append_utf8(out.text, c.cp);
      x += c.advance;
    }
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
  if (!face || face->FontSize <= 0) return LaidOutText{};
  std::string key = cache_key(text, font, max_rows, max_width, letter_spacing);
  LayoutCache& cache = fonts.layouts();
  const int frame = ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0;
  if (auto found = cache.find(key, frame)) return LaidOutText(std::move(found));
  auto layout =
      lay_out(fonts, *face, fonts.density, text, font, max_rows, max_width, letter_spacing);
  cache.insert(key, layout, frame);
  return LaidOutText(std::move(layout));
}

std::size_t layout_bytes(const std::string& key, const TextLayout& layout) {
  std::size_t bytes = sizeof(TextLayout) + 2 * key.size() + 128;  // the key twice: list and index
  bytes += layout.glyphs.capacity() * sizeof(PlacedGlyph);
  for (const TextRow& row : layout.rows) bytes += sizeof(TextRow) + row.text.capacity();
  return bytes;
}

float text_height(const FontLibrary& fonts, std::string_view text, FontSpec font, unsigned max_rows,
                  float max_width, float letter_spacing) {
  const ImFont* face = fonts.find(font);
  if (!face || face->FontSize <= 0) return 0.0f;
  const Shaper shaper(fonts, *face, font, font.size / face->FontSize, letter_spacing);
  const std::size_t rows = wrap_rows(text, shaper, max_width).size();
  const std::size_t limit = max_rows == 0 ? 1 : max_rows;
  return static_cast<float>(std::min(rows, limit)) * font.size;
}

struct LayoutCache::Impl {
  struct Entry {
    std::string key;
    std::shared_ptr<const TextLayout> layout;
    std::size_t bytes;
    int frame;  // the last frame that used it
  };
  std::size_t budget;
  std::size_t bytes = 0;
  std::size_t insertions = 0;
  int newest_frame = 0;
  std::list<Entry> order;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index;

  void use(std::list<Entry>::iterator it, int frame) {
    newest_frame = std::max(newest_frame, frame);
    it->frame = frame;
    order.splice(order.begin(), order, it);
  }
  // From the least recently used end, while over budget; the current frame's entries stay.
  void trim() {
    while (bytes > budget && !order.empty() && order.back().frame < newest_frame) {
      bytes -= order.back().bytes;
      index.erase(order.back().key);
      order.pop_back();
    }
  }
};

LayoutCache::LayoutCache(std::size_t budget_bytes) : impl_(std::make_unique<Impl>()) {
  impl_->budget = budget_bytes;
}
LayoutCache::~LayoutCache() = default;

std::shared_ptr<const TextLayout> LayoutCache::find(const std::string& key, int frame) {
  const auto it = impl_->index.find(key);
  if (it == impl_->index.end()) return nullptr;
  impl_->use(it->second, frame);
  return it->second->layout;
}

void LayoutCache::insert(const std::string& key, std::shared_ptr<const TextLayout> layout,
                         int frame) {
  ++impl_->insertions;
  const std::size_t bytes = layout ? layout_bytes(key, *layout) : key.size();
  if (const auto it = impl_->index.find(key); it != impl_->index.end()) {
    impl_->bytes = impl_->bytes - it->second->bytes + bytes;
    it->second->layout = std::move(layout);
    it->second->bytes = bytes;
    impl_->use(it->second, frame);
  } else {
    impl_->order.push_front({key, std::move(layout), bytes, frame});
    impl_->index.emplace(key, impl_->order.begin());
    impl_->bytes += bytes;
    impl_->use(impl_->order.begin(), frame);
  }
  impl_->trim();
}

void LayoutCache::clear() {
  impl_->order.clear();
  impl_->index.clear();
  impl_->bytes = 0;
}

std::size_t LayoutCache::size() const {
  return impl_->order.size();
}

std::size_t LayoutCache::bytes() const {
  return impl_->bytes;
}

std::size_t LayoutCache::insertions() const {
  return impl_->insertions;
}

}  // namespace ombrel
