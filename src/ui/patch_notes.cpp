#include "ui/patch_notes.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "ui/painters.h"
#include "ui/text_layout.h"
#include "ui/theme.h"

namespace ombrel {
namespace {

constexpr float LEFT = 24;
constexpr float TOP = 178;
constexpr float RIGHT = 408;
constexpr float BOTTOM = 432;

// The list area is 358 by 184 points, from (40, 232) to (398, 416).
const ImVec2 LIST_MIN(LEFT + 16, TOP + 54);
const ImVec2 LIST_MAX(RIGHT - 10, BOTTOM - 16);

constexpr FontSpec ENTRY_FONT{Family::Body, 15.5f};
constexpr FontSpec PLACEHOLDER_FONT{Family::Body, 15};

}  // namespace

void PatchNotesView::follow(const SharedTexts& notes, float wrap_width) {
  if (wrap_width != wrap_width_) {
    texts_ = SharedTexts();
    wrap_width_ = wrap_width;
  }
  if (notes.shares_with(texts_)) return;
  const std::size_t kept = std::min(notes.size(), texts_.size());
  heights_.resize(notes.size(), ENTRY_FONT.size);
  measured_.resize(notes.size(), false);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i < kept && texts_[i] == notes[i]) continue;
    heights_[i] = ENTRY_FONT.size;
    measured_[i] = false;
  }
  texts_ = notes;
  unmeasured_ = static_cast<std::size_t>(std::count(measured_.begin(), measured_.end(), false));
  next_ = 0;
}

void PatchNotesView::measure(const FontLibrary& fonts) {
  std::size_t spent = 0;
  for (; next_ < texts_.size() && unmeasured_ > 0 && spent < MEASURE_BUDGET; ++next_) {
    if (measured_[next_]) continue;
    set_height(next_,
               text_height(fonts, texts_[next_], ENTRY_FONT, UNLIMITED_ROWS, wrap_width_, 0.0f));
    spent += texts_[next_].size() + 1;
  }
}

void PatchNotesView::set_height(std::size_t entry, float height) {
  heights_[entry] = height;
  if (!measured_[entry]) {
    measured_[entry] = true;
    --unmeasured_;
  }
}

// Only Checking says that news is being fetched; every other phase with an empty list shows the
// plain text.
std::string_view patch_notes_placeholder(Phase phase) {
  return phase == Phase::Checking ? "Fetching the latest news…" : "No news yet.";
}

void patch_notes_list(Phase phase, const SharedTexts& patch_notes, const FontLibrary& fonts,
                      PatchNotesView& view) {
  if (patch_notes.empty()) {
    ImFont* font = fonts.find(PLACEHOLDER_FONT);
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ImGui::ColorConvertU32ToFloat4(PARCHMENT_MUTED.to_imgui()));
    const std::string_view text = patch_notes_placeholder(phase);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
    return;
  }

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  // Exact gaps: the rows are followed by 8 points and nothing else.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  const float available = ImGui::GetContentRegionAvail().x;
  const float wrap_width = available - 28.0f;
  view.follow(patch_notes, wrap_width);
  view.measure(fonts);

  // Only the entries that reach into the visible part are laid out and added; the others just
  // take their height, so the list's extent and scrolling stay those of the whole list.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float visible_top = painter.GetClipRectMin().y;
  const float visible_bottom = painter.GetClipRectMax().y;
  float y = origin.y;
  for (std::size_t i = 0; i < patch_notes.size(); ++i) {
    const float estimate = view.height(i);
    if (y + estimate < visible_top || y > visible_bottom) {
      y += estimate + 8.0f;
      continue;
    }
    const LaidOutText text =
        layout_text(fonts, patch_notes[i], ENTRY_FONT, UNLIMITED_ROWS, wrap_width, 0.0f);
    view.set_height(i, text.height());
    const float half_first_row = text.row_count() > 0 ? text.row_height() / 2 : 8.0f;
    const ImVec2 size(available - 10.0f, text.height());
    const ImVec2 at(origin.x, y);
    ImGui::SetCursorScreenPos(at);
    const ImRect row(at, ImVec2(at.x + size.x, at.y + size.y));
    ImGui::ItemSize(size);
    // Registered so the list's extent and hover are the toolkit's; entries are not clickable.
    if (ImGui::ItemAdd(row, 0)) {
      paint_diamond(painter, GOLD_LIGHT, ImVec2(at.x + 5.0f, at.y + half_first_row + 0.5f), 3.2f);
      paint_text(painter, text, PARCHMENT, ImVec2(at.x + 18.0f, at.y));
    }
    ImGui::Dummy(ImVec2(0, 8.0f));
    y += text.height() + 8.0f;
  }
  // The list ends 8 points below its last entry, seen or not.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y - 8.0f));
  ImGui::Dummy(ImVec2(0, 8.0f));
  ImGui::PopStyleVar();
}

void draw_patch_notes_panel(ImDrawList& painter, const LauncherState& snapshot,
                            const FontLibrary& fonts, PatchNotesView& view) {
  ornate_frame(painter, ImVec2(LEFT, TOP), ImVec2(RIGHT, BOTTOM));

  const LaidOutText heading =
      layout_text(fonts, "Patch Notes", {Family::Title, 18}, 1, NO_WRAP, 1.0f);
  paint_shadowed_text(painter, heading, GOLD_LIGHT, ImVec2(LEFT + 18, TOP + 14), 1.5f);

  if (!snapshot.game_version.empty()) {
    const LaidOutText version = layout_text(fonts, "Version " + snapshot.game_version,
                                            {Family::Body, 13.5f}, 1, NO_WRAP, 0.0f);
    paint_text(painter, version, PARCHMENT_MUTED, ImVec2(RIGHT - 18 - version.width(), TOP + 18));
  }

  paint_gradient(painter, ImVec2(LEFT + 16, TOP + 44), ImVec2(RIGHT - 16, TOP + 45), GOLD,
                 Color::premultiplied(32, 26, 15, 77), false);

  ImGui::SetCursorScreenPos(LIST_MIN);
  const ImVec2 list_size(LIST_MAX.x - LIST_MIN.x, LIST_MAX.y - LIST_MIN.y);
  if (ImGui::BeginChild("##patch_notes", list_size, false, ImGuiWindowFlags_NoBackground)) {
    ImGui::GetWindowDrawList()->_FringeScale = 1.0f / fonts.density;
    patch_notes_list(snapshot.phase, snapshot.patch_notes, fonts, view);
    // The fade goes on the list's own draw list: the toolkit draws a child window over its
    // parent, so on the panel's it would lie under the entries.
    ImDrawList& list_painter = *ImGui::GetWindowDrawList();
    list_painter.PushClipRect(LIST_MIN, LIST_MAX, false);
    paint_gradient(list_painter, ImVec2(LIST_MIN.x, BOTTOM - 36), LIST_MAX, Color::transparent(),
                   Color::from_unmultiplied(15, 12, 10, 235), true);
    list_painter.PopClipRect();
  }
  ImGui::EndChild();
}

}  // namespace ombrel
