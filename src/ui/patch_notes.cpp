/*
 * Draws the framed news panel. The frame, heading, version and divider go on the caller's draw
 * list, while the entries go into a child window that scrolls and clips them. patch_notes_list
 * writes at the cursor of whatever window is current, so it has to be called between BeginChild
 * and EndChild. The bottom fade is added last, over the entries.
 */
#include "ui/patch_notes.h"

#include <imgui.h>
#include <imgui_internal.h>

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

// Only Checking says that news is being fetched; every other phase with an empty list shows the
// plain text.
std::string_view patch_notes_placeholder(Phase phase) {
  return phase == Phase::Checking ? "Fetching the latest news…" : "No news yet.";
}

void patch_notes_list(Phase phase, const std::vector<std::string>& patch_notes,
                      const FontLibrary& fonts) {
  if (patch_notes.empty()) {
    ImFont* font = fonts.find(PLACEHOLDER_FONT);
    // Without the font the push and the matching pop are both skipped, which keeps the font stack
    // balanced.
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
  for (const std::string& entry : patch_notes) {
    // The 28 points are an 18-point indent for the bullet plus 10 kept free on the right. With 358
    // available the text wraps at 330 and spans 18 to 348, the right end of the row.
    const LaidOutText text =
        layout_text(fonts, entry, ENTRY_FONT, UNLIMITED_ROWS, available - 28.0f, 0.0f);
    // Puts the bullet level with the middle of the first row; 8 stands in when the layout has no
    // rows.
    const float half_first_row = text.row_count() > 0 ? text.row_height() / 2 : 8.0f;
    const ImVec2 size(available - 10.0f, text.height());
    // Read before ItemSize, which moves the cursor past the row.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect row(at, ImVec2(at.x + size.x, at.y + size.y));
    // The space is claimed before the visibility test, so entries scrolled out of view are not
    // drawn but still count towards the scroll length.
    ImGui::ItemSize(size);
    // Registered so the list's extent and hover are the toolkit's; entries are not clickable.
    if (ImGui::ItemAdd(row, 0)) {
      paint_diamond(painter, GOLD_LIGHT, ImVec2(at.x + 5.0f, at.y + half_first_row + 0.5f), 3.2f);
      paint_text(painter, text, PARCHMENT, ImVec2(at.x + 18.0f, at.y));
    }
    ImGui::Dummy(ImVec2(0, 8.0f));
  }
  ImGui::PopStyleVar();
}

void draw_patch_notes_panel(ImDrawList& painter, const LauncherState& snapshot,
                            const FontLibrary& fonts) {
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
    // The child window has its own draw list, so the scale set on the main one does not reach it.
    ImGui::GetWindowDrawList()->_FringeScale = 1.0f / fonts.density;
    patch_notes_list(snapshot.phase, snapshot.patch_notes, fonts);
    // The fade goes on the list's own draw list: the toolkit draws a child window over its
    // parent, so on the panel's it would lie under the entries.
    ImDrawList& list_painter = *ImGui::GetWindowDrawList();
    list_painter.PushClipRect(LIST_MIN, LIST_MAX, false);
    // Covers the last 20 points of the list, y 396 to 416.
    paint_gradient(list_painter, ImVec2(LIST_MIN.x, BOTTOM - 36), LIST_MAX, Color::transparent(),
                   Color::from_unmultiplied(15, 12, 10, 235), true);
    list_painter.PopClipRect();
  }
  // Called whatever BeginChild returned, as the toolkit requires.
  ImGui::EndChild();
}

}  // namespace ombrel
