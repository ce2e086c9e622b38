// Texts and lists a server controls, at sizes meant to break the window: every glyph of a long
// text is drawn, and a long list of patch notes costs an idle frame what a short one does.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.h"
#include "ui/main_screen.h"
#include "ui/painters.h"
#include "ui/patch_notes.h"
#include "ui/text_layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace ombrel {
namespace {

const ImVec2 LIST_MIN(40, 232);
const ImVec2 LIST_MAX(398, 416);
constexpr FontSpec ENTRY_FONT{Family::Body, 15.5f};

// Words of `length` characters in all, so that a wrapped text has many rows.
std::string words(std::size_t length, char letter = 'w') {
  std::string text;
  while (text.size() < length) text += text.size() % 8 == 7 ? ' ' : letter;
  return text;
}

// `notes` with entry `entry` replaced by `text`, as a new list.
std::vector<std::string> with_note(const SharedTexts& notes, std::size_t entry, std::string text) {
  std::vector<std::string> changed = notes.texts();
  changed[entry] = std::move(text);
  return changed;
}

// The list's child window of the last frame.
const ImGuiWindow* list_window() {
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("##patch_notes") != std::string_view::npos) {
      return window;
    }
  }
  return nullptr;
}

class HostileTextTest : public ::testing::Test {
 protected:
  LauncherState ready_with(std::vector<std::string> notes, std::string version = "1.4.2") {
    LauncherState state = initial_state();
    state.phase = Phase::Ready;
    state.game_version = std::move(version);
    state.patch_notes = std::move(notes);
    state.message = "Ombrel Online is ready.";
    return state;
  }
  // Frames of the notes panel showing `state` as a new record of the app's.
  void draw_panel(const LauncherState& state, int frames, bool to_end = false) {
    app_.state = make_state(state);
    draw_app_panel(frames, to_end);
  }
  // Frames of the notes panel as the app draws its record, each from the frame's copy of it;
  // the last one scrolled as far down as the list goes when `to_end`.
  void draw_app_panel(int frames, bool to_end = false) {
    for (int i = 0; i < frames; ++i) {
      ui_.frame([&](ImDrawList& painter) {
        if (to_end && i == frames - 1) ImGui::SetNextWindowScroll(ImVec2(0, 1e9f));
        draw_patch_notes_panel(painter, refresh_frame_state(app_), app_.fonts, app_.notes_view);
      });
    }
  }
  bool drawn(Color color, ImVec2 min, ImVec2 max) const {
    return !ui_.vertices_with(color.to_imgui(), min, max).empty();
  }

  LauncherApp app_;
  test::UiHarness ui_{&app_.fonts};
};

// Past 16,384 glyphs in one piece, 16-bit indices overflowed and the end went missing.
TEST_F(HostileTextTest, EveryGlyphOfALongTextIsDrawn) {
  for (const std::size_t length : {100U, 16'000U, 17'000U, 40'000U}) {
    SCOPED_TRACE(length);
    const LaidOutText text =
        layout_text(app_.fonts, words(length), ENTRY_FONT, UNLIMITED_ROWS, 900);
    std::size_t glyphs = 0;
    for (const PlacedGlyph& placed : text.get()->glyphs) glyphs += placed.glyph->Visible ? 1 : 0;
    ui_.frame([&](ImDrawList& painter) {
      painter.PushClipRect(ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f), false);
      paint_text(painter, text, PARCHMENT, ImVec2(10, 10));
      painter.PopClipRect();
    });
    EXPECT_EQ(
        ui_.vertices_with(PARCHMENT.to_imgui(), ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f)).size(),
        4 * glyphs);
  }
}

TEST_F(HostileTextTest, LongVersionsAndNotesAreDrawnToTheirEnd) {
  // The version line ends with the platform at x = 946 and the panel's label at x = 390,
  // however long the version grows leftwards.
  for (const std::size_t length : {12U, 20'000U, 40'000U}) {
    SCOPED_TRACE(length);
    const LauncherState state = ready_with({"A note."}, std::string(length, '9'));
    ui_.frames(2, [&](ImDrawList& painter) { draw_main_screen(painter, state, app_); });
    EXPECT_TRUE(drawn(PARCHMENT_MUTED, ImVec2(915, 8), ImVec2(946, 26))) << "version line";
    EXPECT_TRUE(drawn(PARCHMENT_MUTED, ImVec2(360, 194), ImVec2(390, 214))) << "panel label";
  }
  // A note scrolled to its end shows its last rows.
  for (const std::size_t length : {1'000U, 24'000U, 60'000U}) {
    SCOPED_TRACE(length);
    draw_panel(ready_with({words(length)}), 3, true);
    const ImGuiWindow* list = list_window();
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->Scroll.y, 0.0f);
    EXPECT_EQ(list->Scroll.y, list->ScrollMax.y);
    EXPECT_TRUE(drawn(PARCHMENT, LIST_MIN, LIST_MAX));
  }
}

// The list keeps the extent of every entry (each its wrapped height and 8 points), while only the
// entries in view are laid out.
TEST_F(HostileTextTest, ManyNotesKeepTheirExtentAndShowTheirEnd) {
  std::vector<std::string> notes;
  for (int i = 0; i < 3000; ++i) notes.push_back(words(20 + static_cast<std::size_t>(i % 7) * 40));
  notes.back() = "The last note.";
  const LauncherState state = ready_with(notes);
  draw_panel(state, 40);
  ASSERT_FALSE(app_.notes_view.pending());
  draw_panel(state, 2, true);

  const ImGuiWindow* list = list_window();
  ASSERT_NE(list, nullptr);
  const float wrap = app_.notes_view.wrap_width();
  float expected = 0;
  for (const std::string& note : notes) {
    expected += text_height(app_.fonts, note, ENTRY_FONT, UNLIMITED_ROWS, wrap) + 8.0f;
  }
  EXPECT_FLOAT_EQ(list->ContentSize.y, std::floor(expected)) << "the toolkit floors it";
  EXPECT_EQ(list->Scroll.y, list->ScrollMax.y);
  // The last note's bullet, above the 8 points after it and the fade.
  EXPECT_TRUE(drawn(GOLD_LIGHT, ImVec2(40, 380), ImVec2(50, 416)));
}

TEST_F(HostileTextTest, IdleFramesLayNothingOutAndNoFrameRepeatsALayout) {
  std::vector<std::string> notes;
  for (int i = 0; i < 10'000; ++i) notes.push_back(std::to_string(i) + " " + words(100));
  const LauncherState state = ready_with(notes);
  const LayoutCache& cache = app_.fonts.layouts();
  int frames = 0;
  do {
    const std::size_t before_size = cache.size();
    const std::size_t before = cache.insertions();
    ui_.frame([&](ImDrawList& painter) { draw_main_screen(painter, state, app_); });
    // Each layout of the frame was a text not laid out before (nothing was dropped meanwhile).
    EXPECT_EQ(cache.insertions() - before, cache.size() - before_size);
  } while (app_.notes_view.pending() && ++frames < 100);
  ASSERT_FALSE(app_.notes_view.pending());
  EXPECT_LT(cache.size(), 200u) << "only what was shown is laid out";

  const std::size_t settled = cache.insertions();
  ui_.frames(5, [&](ImDrawList& painter) { draw_main_screen(painter, state, app_); });
  EXPECT_EQ(cache.insertions(), settled);
}

// An entry whose text changes in the app's record is measured again, in view or not, however
// many entries stay alike; the others keep their heights, and the list its extent.
TEST_F(HostileTextTest, ChangedNotesAreMeasuredAgain) {
  constexpr std::size_t UNSEEN = 30;  // far below the list's first rows
  draw_panel(ready_with(std::vector<std::string>(40, "short")), 2);
  const float one_row = app_.notes_view.height(UNSEEN);
  const auto extent = [&] {
    const ImGuiWindow* list = list_window();
    return list ? list->ContentSize.y : -1.0f;
  };
  float short_extent = 0;  // each entry and the 8 points after it
  for (int i = 0; i < 40; ++i) short_extent += one_row + 8.0f;
  EXPECT_FLOAT_EQ(extent(), std::floor(short_extent));
  for (const std::size_t entry : {std::size_t{1}, UNSEEN}) {
    SCOPED_TRACE(entry);
    ASSERT_TRUE(app_.state->write(
        [&](LauncherState& s) { s.patch_notes = with_note(s.patch_notes, entry, words(2000)); }));
    draw_app_panel(2);
    const float long_height = app_.notes_view.height(entry);
    EXPECT_GT(long_height, 10 * one_row);
    EXPECT_EQ(app_.notes_view.height(0), one_row);
    EXPECT_FLOAT_EQ(extent(), std::floor(short_extent + long_height - one_row));
    ASSERT_TRUE(app_.state->write(
        [&](LauncherState& s) { s.patch_notes = with_note(s.patch_notes, entry, "short"); }));
    draw_app_panel(2);
    EXPECT_EQ(app_.notes_view.height(entry), one_row);
    EXPECT_FLOAT_EQ(extent(), std::floor(short_extent));
  }
  ASSERT_TRUE(app_.state->write([](LauncherState& s) { s.patch_notes = {s.patch_notes[0]}; }));
  draw_app_panel(2);
  EXPECT_FLOAT_EQ(extent(), std::floor(one_row + 8.0f));
}

// A progress write, or a run bringing the same news again as a new list, leaves every height
// measured; new texts are measured again.
TEST_F(HostileTextTest, RewrittenRecordsMeasureOnlyNewTexts) {
  std::vector<std::string> notes;
  for (int i = 0; i < 200; ++i) notes.push_back(std::to_string(i) + " " + words(1'000));
  draw_panel(ready_with(notes), 1);
  ASSERT_TRUE(app_.notes_view.pending()) << "200 kB of notes take several frames";
  for (int frames = 0; app_.notes_view.pending() && frames < 100; ++frames) draw_app_panel(1);
  ASSERT_FALSE(app_.notes_view.pending());

  std::vector<std::string> reversed(notes.rbegin(), notes.rend());
  const struct {
    const char* name;
    std::function<void(LauncherState&)> write;
    bool measured_again;
  } rows[] = {
      {"progress", [](LauncherState& s) { s.downloaded_bytes += 1; }, false},
      {"the same texts as a new list", [&](LauncherState& s) { s.patch_notes = notes; }, false},
      {"new texts", [&](LauncherState& s) { s.patch_notes = reversed; }, true},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(app_.state->write(row.write));
    draw_app_panel(1);
    EXPECT_EQ(app_.notes_view.pending(), row.measured_again) << row.name;
  }
}

}  // namespace
}  // namespace ombrel
