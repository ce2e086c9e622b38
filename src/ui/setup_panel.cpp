#include "ui/setup_panel.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "text/utf8.h"
#include "ui/app.h"
#include "ui/folder_check.h"
#include "ui/painters.h"
#include "ui/text_layout.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "update/update_worker.h"

namespace ombrel {

namespace {

constexpr float PANEL_LEFT = 458.0f;
// The text field's area inside the path box.
constexpr float FIELD_LEFT = 466.0f;
constexpr float FIELD_TOP = 264.0f;
constexpr float FIELD_RIGHT = 798.0f;
constexpr float FIELD_BOTTOM = 284.0f;

ImVec4 style_color(Color color) {
  return ImGui::ColorConvertU32ToFloat4(color.to_imgui());
}

// The frameless single-line field over the path box; edits `text` in place.
void path_field(std::string& text, const FontLibrary& fonts) {
  ImFont* font = fonts.find({Family::Body, 15});
  if (font) ImGui::PushFont(font);
  const float height = FIELD_BOTTOM - FIELD_TOP;
  const float padding = std::max(0.0f, (height - ImGui::GetFontSize()) / 2);
  ImGui::PushStyleColor(ImGuiCol_Text, style_color(PARCHMENT));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, padding));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::SetCursorScreenPos(ImVec2(FIELD_LEFT, FIELD_TOP));
  ImGui::SetNextItemWidth(FIELD_RIGHT - FIELD_LEFT);
  ImGui::InputText("##install_path", &text);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  if (font) ImGui::PopFont();
}

// A child area of its own for one checkbox, so its style changes stay inside it.
void shortcut_option(const char* id, ImVec2 top_left, bool& value, const char* label,
                     const FontLibrary& fonts) {
  ImGui::SetCursorScreenPos(top_left);
  constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoScrollbar |
                                     ImGuiWindowFlags_NoScrollWithMouse |
                                     ImGuiWindowFlags_NoBackground;
  if (ImGui::BeginChild(id, ImVec2(460, 24), false, FLAGS)) gold_checkbox(value, label, fonts);
  ImGui::EndChild();
}

// Black at alpha 160 inside a 1-point bronze outline. The outline is four filled strips inside
// the edge, so it covers whole pixels at every zoom, where a stroked path would be smeared.
void path_box(ImDrawList& painter, ImVec2 min, ImVec2 max) {
  painter.AddRectFilled(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1),
                        Color::black(160).to_imgui());
  const ImU32 outline = BRONZE.to_imgui();
  painter.AddRectFilled(min, ImVec2(max.x, min.y + 1), outline);
  painter.AddRectFilled(ImVec2(min.x, max.y - 1), max, outline);
  painter.AddRectFilled(ImVec2(min.x, min.y + 1), ImVec2(min.x + 1, max.y - 1), outline);
  painter.AddRectFilled(ImVec2(max.x - 1, min.y + 1), ImVec2(max.x, max.y - 1), outline);
}

Color tone_color(MessageTone tone) {
  switch (tone) {
    case MessageTone::Error:
      return ERROR_RED;
    case MessageTone::Warning:
      return GOLD_LIGHT;
    case MessageTone::Muted:
      break;
  }
  return PARCHMENT_MUTED;
}

}  // namespace

bool draw_setup_panel(ImDrawList& painter, LauncherApp& app, const LauncherState& snapshot) {
  const FontLibrary& fonts = app.fonts;
  ornate_frame(painter, ImVec2(440, 178), ImVec2(936, 432));
  paint_shadowed_text(painter,
                      layout_text(fonts, "Install Location", {Family::Title, 18}, 1, NO_WRAP, 1.0f),
                      GOLD_LIGHT, ImVec2(PANEL_LEFT, 192), 1.5f);
  paint_gradient(painter, ImVec2(456, 222), ImVec2(920, 223), GOLD,
                 Color::premultiplied(32, 26, 15, 77), false);
  paint_text(painter,
             layout_text(fonts, "The game will be installed in this folder:", {Family::Body, 14.5f},
                         1, NO_WRAP),
             PARCHMENT_MUTED, ImVec2(PANEL_LEFT, 234));

  path_box(painter, ImVec2(458, 258), ImVec2(806, 290));
  path_field(app.path_text, fonts);

  // The player types the path; there is no folder chooser behind this button.
  (void)ornate_button(painter, ImRect(818, 258, 918, 290), "Browse…", true, 14, false, fonts);

  // Only an edited text touches the file system again.
  if (!app.folder_check || app.folder_check->tested_text != app.path_text) {
    app.folder_check = check_folder(app.path_text);
  }

  float top = 300;
  for (const FolderMessage& line : folder_messages(*app.folder_check, snapshot.required_bytes)) {
    const LaidOutText text = layout_text(fonts, line.text, {Family::Body, 14}, 2, 460);
    paint_text(painter, text, tone_color(line.tone), ImVec2(PANEL_LEFT, top));
    top += text.height() + 2;
  }

  shortcut_option("##desktop_shortcut", ImVec2(458, 362), app.create_desktop_shortcut,
                  "Create a desktop shortcut", fonts);
  shortcut_option("##start_menu_shortcut", ImVec2(458, 390), app.create_start_menu_shortcut,
                  "Create a Start Menu shortcut", fonts);

  return !app.folder_check->error;
}

void confirm_install(LauncherApp& app) {
  const std::string folder(trim_white_space(app.path_text));
  reset_and_start(app.worker, app.state, folder, app.create_desktop_shortcut,
                  app.create_start_menu_shortcut);
}

}  // namespace ombrel
