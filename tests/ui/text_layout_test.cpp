#include "ui/text_layout.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui_harness.h"

namespace ombrel {
namespace {

// The size is also the row height the tests expect: four rows at 14 are 56 high.
constexpr FontSpec BODY14{Family::Body, 14};
constexpr FontSpec TITLE16{Family::Title, 16};
const std::string ELLIPSIS = "\u2026";

// The size test must come first: the subtraction is unsigned and would wrap for a shorter text,
// and compare would then throw.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class TextLayoutTest : public ::testing::Test {
 protected:
  // Declared before `fonts`, which refers into it.
  test::UiHarness ui;
  const FontLibrary& fonts = ui.fonts();
};

struct RowsCase {
  const char* name;
  std::string text;
  unsigned max_rows;
  float max_width;
  std::vector<std::string> rows;
};

TEST_F(TextLayoutTest, RowsFollowWidthLineBreaksAndLimit) {
  // The width of the wider pair plus 1: enough for two words in a row, too little for three.
  // Measuring it keeps the case valid if the font changes.
  const float two_words = std::max(layout_text(fonts, "alpha beta", BODY14, 1, NO_WRAP).width(),
                                   layout_text(fonts, "gamma delta", BODY14, 1, NO_WRAP).width()) +
                          1;
  const RowsCase cases[] = {
      {"one row", "Ready to play", 1, NO_WRAP, {"Ready to play"}},
      {"wrapped at word boundaries",
       "alpha beta gamma delta",
       10,
       two_words,
       {"alpha beta", "gamma delta"}},
      {"explicit line breaks",
       "first\nsecond\n\nfourth",
       10,
       NO_WRAP,
       {"first", "second", "", "fourth"}},
      {"a line break counts against the row limit",
       "first\nsecond",
       1,
       NO_WRAP,
       {"first" + ELLIPSIS}},
      {"empty text is one empty row", "", 3, NO_WRAP, {""}},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LaidOutText text = layout_text(fonts, c.text, BODY14, c.max_rows, c.max_width);
    // Stops the test on a wrong count, because the loop below reads rows by the expected index.
    ASSERT_EQ(text.row_count(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(text.row(i).text, c.rows[i]);
    EXPECT_FLOAT_EQ(text.height(), 14.0f * static_cast<float>(c.rows.size()));
  }
}

// A no-break space joins its words: the row breaks at the plain space before them.
TEST_F(TextLayoutTest, ANoBreakSpaceIsNeverAPlaceToWrap) {
  const std::string joined = "alpha\u00A0beta";
  // Just wide enough for the joined pair, not for "x " in front of it. If the no-break space
  // allowed a break, the first row would be "x alpha".
  const float width = layout_text(fonts, joined, BODY14, 1, NO_WRAP).width() + 1;
  const LaidOutText text = layout_text(fonts, "x " + joined, BODY14, 10, width);
  ASSERT_EQ(text.row_count(), 2u);
  EXPECT_EQ(text.row(0).text, "x");
  EXPECT_EQ(text.row(1).text, joined);
}

TEST_F(TextLayoutTest, TooManyRowsKeepsTheLimitAndEndsTheLastWithEllipsis) {
  const std::string message =
      "Cannot reach the update server: Connection Failed: tcp connect error: No connection could "
      "be made because the target machine actively refused it. (os error 10061)";
  const float width = 180;
  const LaidOutText all = layout_text(fonts, message, BODY14, UNLIMITED_ROWS, width);
  // Makes sure the limit of 3 really cuts something; otherwise the ellipsis checks would prove
  // nothing.
  ASSERT_GT(all.row_count(), 3u);
  const LaidOutText cut = layout_text(fonts, message, BODY14, 3, width);
  ASSERT_EQ(cut.row_count(), 3u);
  EXPECT_EQ(cut.row(0).text, all.row(0).text);
  EXPECT_EQ(cut.row(1).text, all.row(1).text);
  EXPECT_TRUE(ends_with(cut.row(2).text, ELLIPSIS)) << cut.row(2).text;
  // A space left at the cut is dropped, so the ellipsis follows the last word directly.
  EXPECT_FALSE(ends_with(cut.row(2).text, " " + ELLIPSIS));
  // The ellipsis counts towards the width: room is made for it inside the row.
  for (std::size_t i = 0; i < cut.row_count(); ++i) EXPECT_LE(cut.row(i).width, width);
  EXPECT_TRUE(ends_with(all.row(all.row_count() - 1).text, "10061)"));
}

TEST_F(TextLayoutTest, WordWiderThanTheRowIsBrokenInside) {
  const LaidOutText text = layout_text(fonts, "OmbrelOnline.pck", BODY14, 10, 40);
  ASSERT_GT(text.row_count(), 1u);
  std::string joined;
  for (std::size_t i = 0; i < text.row_count(); ++i) {
    EXPECT_LE(text.row(i).width, 40.0f);
    joined += text.row(i).text;
  }
  // The pieces add up to the original word, so breaking inside it neither loses a character nor
  // inserts a hyphen.
  EXPECT_EQ(joined, "OmbrelOnline.pck");
}

TEST_F(TextLayoutTest, LetterSpacingAddsItsAmountAfterEveryGlyph) {
  for (const std::string word : {"OMBREL", "ONLINE", "Patch Notes"}) {
    SCOPED_TRACE(word);
    const float plain = layout_text(fonts, word, TITLE16, 1, NO_WRAP, 0).width();
    const float spaced = layout_text(fonts, word, TITLE16, 1, NO_WRAP, 6).width();
    // The last glyph gets its spacing too: "OMBREL" grows by 6 * 6 = 36, not 30. Using size() as
    // the glyph count works because the words are plain ASCII, and the space in "Patch Notes"
    // counts as a glyph.
    EXPECT_NEAR(spaced - plain, 6.0f * static_cast<float>(word.size()), 1e-3);
  }
}

TEST_F(TextLayoutTest, TitleTakesGlyphsItLacksFromBodyAndKeepsItsOwn) {
  // Cinzel has no arrows; Alegreya Sans has them.
  const std::string arrow = "\u2192";
  const LaidOutText title_arrow = layout_text(fonts, arrow, TITLE16, 1, NO_WRAP);
  const LaidOutText body_arrow = layout_text(fonts, arrow, {Family::Body, 16}, 1, NO_WRAP);
  ASSERT_FALSE(title_arrow.empty());
  const ImFont* title_font = fonts.find(TITLE16);
  ASSERT_NE(title_font, nullptr);
  // The fallback glyph is what a font returns for a character it lacks, so getting another one
  // means the arrow was really found.
  EXPECT_NE(title_arrow.get()->glyphs.at(0).glyph, title_font->FallbackGlyph);
  EXPECT_NEAR(title_arrow.width(), body_arrow.width(), 0.01);
  // The atlas bitmap is the body's arrow too.
  const ImFontGlyph* merged = title_arrow.get()->glyphs.at(0).glyph;
  const ImFontGlyph* own = body_arrow.get()->glyphs.at(0).glyph;
  EXPECT_FLOAT_EQ(merged->AdvanceX, own->AdvanceX);

  // Glyphs Cinzel has are not replaced by the merged face: its small capitals are much wider
  // than the body's lower case.
  const float title_word = layout_text(fonts, "patch", TITLE16, 1, NO_WRAP).width();
  const float body_word = layout_text(fonts, "patch", {Family::Body, 16}, 1, NO_WRAP).width();
  EXPECT_GT(title_word - body_word, 5.0f);
  // The lookup without fallback gives null for a missing glyph, so the checks below prove that
  // each face has its own 'a' before the widths are compared.
  const ImFontGlyph* title_glyph = title_font->FindGlyphNoFallback('a');
  const ImFontGlyph* body_glyph = fonts.find({Family::Body, 16})->FindGlyphNoFallback('a');
  ASSERT_NE(title_glyph, nullptr);
  ASSERT_NE(body_glyph, nullptr);
  EXPECT_GT(title_glyph->AdvanceX - body_glyph->AdvanceX, 1.0f);
}

TEST_F(TextLayoutTest, UnchangedTextIsLaidOutOnce) {
  const LaidOutText first = layout_text(fonts, "Checking for updates", BODY14, 1, NO_WRAP);
  const LaidOutText again = layout_text(fonts, "Checking for updates", BODY14, 1, NO_WRAP);
  const LaidOutText other_width = layout_text(fonts, "Checking for updates", BODY14, 1, 50);
  // Equal pointers, not just equal contents: the second call returns the stored layout. The width
  // is part of what identifies it, so a width of 50 gives a separate one.
  EXPECT_EQ(first.get(), again.get());
  EXPECT_NE(first.get(), other_width.get());
}

TEST(LayoutCacheTest, BoundedByMemoryButKeepsWhatTheFrameUses) {
  auto layout = [] { return std::make_shared<const TextLayout>(); };
  const std::size_t one = layout_bytes("a", TextLayout{});
  LayoutCache cache(2 * one);
  cache.insert("a", layout(), 1);
  cache.insert("b", layout(), 1);
  EXPECT_EQ(cache.bytes(), 2 * one);
  EXPECT_NE(cache.find("a", 2), nullptr);  // "a" is now the most recent
  cache.insert("c", layout(), 2);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_NE(cache.find("a", 2), nullptr);
  EXPECT_EQ(cache.find("b", 2), nullptr) << "least recently used, from an earlier frame";
  EXPECT_NE(cache.find("c", 2), nullptr);

  // Over the bound within one frame: nothing that frame used goes until the next frame.
  cache.insert("d", layout(), 3);
  cache.insert("e", layout(), 3);
  cache.insert("f", layout(), 3);
  EXPECT_NE(cache.find("d", 3), nullptr);
  EXPECT_EQ(cache.size(), 3u);
  cache.insert("g", layout(), 4);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_LE(cache.bytes(), 2 * one);
  EXPECT_EQ(cache.insertions(), 7u);
}

TEST_F(TextLayoutTest, MeasuredHeightIsTheLaidOutHeight) {
  const std::string texts[] = {"", "one line", "alpha beta gamma delta epsilon zeta eta theta",
                               "first\nsecond\n\nfourth", std::string(3000, 'w')};
  for (const std::string& text : texts) {
    for (const unsigned rows : {1U, 3U, UNLIMITED_ROWS}) {
      SCOPED_TRACE(text.substr(0, 20) + " rows " + std::to_string(rows));
      EXPECT_EQ(text_height(fonts, text, BODY14, rows, 120.0f),
                layout_text(fonts, text, BODY14, rows, 120.0f).height());
    }
  }
}

}  // namespace
}  // namespace ombrel
