#include "ui/main_screen.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "common/product.h"
#include "text/byte_size.h"
#include "ui/app.h"
#include "ui/painters.h"
#include "ui/patch_notes.h"
#include "ui/setup_panel.h"
#include "ui/text_layout.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "update/update_worker.h"

namespace ombrel {

// Retry lies over the right end of the progress track (y 484 to 496). The two do not clash because
// the Failed branch returns before the bar is drawn.
const ImRect RETRY_RECT(596, 470, 712, 506);
const ImRect MAIN_BUTTON_RECT(736, 458, 936, 518);

namespace {

constexpr float CENTRE_X = 480;
constexpr float RIGHT_EDGE = 946;

// The track is 680 points wide and stops 28 points short of the main button, which starts at x =
// 736.
constexpr float TRACK_LEFT = 28;
constexpr float TRACK_RIGHT = 708;
constexpr float TRACK_TOP = 484;
constexpr float TRACK_BOTTOM = 496;
constexpr float TRACK_WIDTH = TRACK_RIGHT - TRACK_LEFT;

constexpr Color BAR_BOTTOM = Color::opaque(0x966828);
constexpr Color BAR_CAP = Color::opaque(0xFFF6DC);

// PathStroke also clears the path, so the next path on this painter starts empty.
void line(ImDrawList& painter, ImVec2 from, ImVec2 to, Color color, float thickness) {
  painter.PathLineTo(from);
  painter.PathLineTo(to);
  painter.PathStroke(color.to_imgui(), ImDrawFlags_None, thickness);
}

void draw_background(ImDrawList& painter, const LauncherApp& app) {
  if (app.background) {
    painter.AddImage(reinterpret_cast<ImTextureID>(*app.background), ImVec2(0, 0),
                     ImVec2(960, 540));
  }
  // Four dark layers over the picture: an even tint, then fades from the top, the left and the
  // bottom. Later ones add to earlier ones, so the top-left corner and the bottom edge end up
  // darkest.
  painter.AddRectFilled(ImVec2(0, 0), ImVec2(960, 540), Color::black(15).to_imgui());
  paint_gradient(painter, ImVec2(0, 0), ImVec2(960, 210), Color::black(170), Color::transparent(),
                 true);
  paint_gradient(painter, ImVec2(0, 0), ImVec2(560, 540), Color::black(125), Color::transparent(),
                 false);
  paint_gradient(painter, ImVec2(0, 290), ImVec2(960, 540), Color::transparent(), Color::black(240),
                 true);
}

void draw_header(ImDrawList& painter, const FontLibrary& fonts) {
  // The letter spacing of 6 appears again in the centring below; the two numbers must change
  // together, or the name shifts sideways.
  const LaidOutText name = layout_text(fonts, "OMBREL", {Family::Title, 66}, 1, NO_WRAP, 6);
  const float name_top = 18;
  // Centred on the glyphs: the spacing after the last letter does not count.
  paint_shadowed_text(painter, name, GOLD_LIGHT,
                      ImVec2(CENTRE_X - (name.width() - 6) / 2, name_top), 3);

  const LaidOutText online = layout_text(fonts, "ONLINE", {Family::Title, 20}, 1, NO_WRAP, 9);
  const float online_top = name_top + name.height();
  paint_shadowed_text(painter, online, GOLD_PALE,
                      ImVec2(CENTRE_X - (online.width() - 9) / 2, online_top), 2);

  const float half = (online.width() - 9) / 2;
  const float centre_y = online_top + online.height() / 2;
  // A rule on each side of the word, 104 points long and starting 16 points from it. With half =
  // 40 the left one runs from x = 320 to 424 and the right one from 536 to 640.
  for (const float side : {-1.0f, 1.0f}) {
    const float inner = CENTRE_X + side * (half + 16);
    const float outer = CENTRE_X + side * (half + 120);
    // On the left side the outer end has the smaller x, so the ends are sorted to give the
    // rectangle its minimum corner first.
    const ImVec2 min(std::min(inner, outer), centre_y - 0.75f);
    const ImVec2 max(std::max(inner, outer), centre_y + 0.75f);
    if (side < 0) {
      paint_gradient(painter, min, max, Color::transparent(), GOLD_LIGHT, false);
    } else {
      paint_gradient(painter, min, max, GOLD_LIGHT, Color::transparent(), false);
    }
    paint_gem(painter, ImVec2(inner, centre_y), 3.5f);
  }

  const LaidOutText tagline = layout_text(fonts, TAGLINE, {Family::Body, 16}, 1, NO_WRAP, 0.3f);
  paint_shadowed_text(
      painter, tagline, PARCHMENT,
      ImVec2(CENTRE_X - (tagline.width() - 0.3f) / 2, online_top + online.height() + 10), 1.5f);
}

void draw_version_and_notice(ImDrawList& painter, const LauncherState& snapshot,
                             const FontLibrary& fonts) {
  const LaidOutText version =
      layout_text(fonts, version_line(snapshot), {Family::Body, 12}, 1, NO_WRAP, 0);
  paint_shadowed_text(painter, version, PARCHMENT_MUTED, ImVec2(RIGHT_EDGE - version.width(), 10),
                      1);
  if (snapshot.notice.empty()) return;
  // At most three rows of 290 points. The block is right-aligned by its widest row; shorter rows
  // still start at the block's left edge.
  const LaidOutText notice = layout_text(fonts, snapshot.notice, {Family::Body, 12}, 3, 290, 0);
  paint_shadowed_text(painter, notice, GOLD_LIGHT, ImVec2(RIGHT_EDGE - notice.width(), 28), 1);
}

void draw_progress_bar(ImDrawList& painter, const LauncherState& snapshot) {
  painter.AddRectFilled(ImVec2(TRACK_LEFT, TRACK_TOP), ImVec2(TRACK_RIGHT, TRACK_BOTTOM),
                        Color::black(210).to_imgui());
  if (const std::optional<float> fraction = bar_fraction(snapshot)) {
    // At zero nothing is filled, otherwise the bright end cap would show as a stray line at the
    // left edge.
    if (*fraction > 0) {
      // The fraction can exceed 1 when more bytes arrive than the stated total, so it is capped to
      // keep the fill inside the track. A fraction of 0.41 ends at 28 + 0.41 * 680 = 306.8.
      const float end = TRACK_LEFT + std::min(*fraction, 1.0f) * TRACK_WIDTH;
      paint_gradient(painter, ImVec2(TRACK_LEFT, TRACK_TOP), ImVec2(end, TRACK_BOTTOM), GOLD_PALE,
                     BAR_BOTTOM, true);
      line(painter, ImVec2(TRACK_LEFT, TRACK_TOP + 1), ImVec2(end, TRACK_TOP + 1),
           Color::premultiplied(160, 160, 160, 90), 1);
      line(painter, ImVec2(end, TRACK_TOP), ImVec2(end, TRACK_BOTTOM), BAR_CAP, 1.5f);
    }
  } else {
    // The glint is 170 points wide. As p goes from 0 to 1, in about 2.2 seconds, x goes from -142
    // to 708, so the glint starts and ends wholly outside the track and its jump back is not seen.
    const float glint = 0.25f * TRACK_WIDTH;
    const double sweep = ImGui::GetTime() * 0.45 + 0.4;
    const auto p = static_cast<float>(sweep - std::floor(sweep));
    const float x = TRACK_LEFT - glint + p * (TRACK_WIDTH + glint);
    const Color bright = Color::premultiplied(170, 146, 92, 191);
    // Needed because the glint sticks out of the track at both ends of its sweep.
    painter.PushClipRect(ImVec2(TRACK_LEFT, TRACK_TOP), ImVec2(TRACK_RIGHT, TRACK_BOTTOM), true);
    paint_gradient(painter, ImVec2(x, TRACK_TOP), ImVec2(x + glint / 2, TRACK_BOTTOM),
                   Color::transparent(), bright, false);
    paint_gradient(painter, ImVec2(x + glint / 2, TRACK_TOP), ImVec2(x + glint, TRACK_BOTTOM),
                   bright, Color::transparent(), false);
    painter.PopClipRect();
  }
  painter.AddRect(ImVec2(TRACK_LEFT - 1, TRACK_TOP - 1), ImVec2(TRACK_RIGHT + 1, TRACK_BOTTOM + 1),
                  BRONZE.to_imgui(), 0.0f, 0, 1.0f);
  paint_gem(painter, ImVec2(TRACK_LEFT - 1, 490), 4);
  paint_gem(painter, ImVec2(TRACK_RIGHT + 1, 490), 4);
}

void draw_status_area(ImDrawList& painter, const LauncherState& snapshot, LauncherApp& app,
                      bool install_enabled) {
  const FontLibrary& fonts = app.fonts;
  const LaidOutText title =
      layout_text(fonts, status_title(snapshot.phase), {Family::Title, 17}, 1, NO_WRAP, 1);
  paint_shadowed_text(painter, title, snapshot.phase == Phase::Failed ? ERROR_RED : GOLD_LIGHT,
                      ImVec2(24, 456), 1.5f);

  // Failed and Setup draw their own layout and return; the four phases that break share the
  // progress layout below.
  switch (snapshot.phase) {
    case Phase::Failed: {
      // Wrapped at 552 points, so the message ends by x = 576, 20 points before Retry.
      const LaidOutText detail =
          layout_text(fonts, snapshot.message, {Family::Body, 14}, 3, 552, 0);
      paint_shadowed_text(painter, detail, PARCHMENT, ImVec2(24, 482), 1);
      if (ornate_button(painter, RETRY_RECT, "Retry", true, 16, false, fonts)) {
        // Restarts with no folder given and both shortcut flags off, unlike Install, which passes
        // the player's choices.
        reset_and_start(app.worker, app.state, std::nullopt, false, false);
      }
      // Disabled and with its result ignored: it keeps the button's place filled while there is
      // nothing to start.
      ornate_button(painter, MAIN_BUTTON_RECT, "Play", false, 28, true, fonts);
      return;
    }
    case Phase::Setup: {
      const LaidOutText detail =
          layout_text(fonts, snapshot.message, {Family::Body, 15}, 2, 688, 0);
      paint_shadowed_text(painter, detail, PARCHMENT, ImVec2(24, 484), 1);
      if (ornate_button(painter, MAIN_BUTTON_RECT, "Install", install_enabled, 26, true, fonts)) {
        confirm_install(app);
      }
      return;
    }
    case Phase::Checking:
    case Phase::Downloading:
    case Phase::Ready:
    case Phase::Restarting:
      break;
  }

  const LaidOutText detail = layout_text(fonts, snapshot.message, {Family::Body, 14}, 1, 688, 0);
  paint_shadowed_text(painter, detail, PARCHMENT_MUTED, ImVec2(24, 506), 1);
  if (const std::optional<std::string> progress = progress_text(snapshot)) {
    const LaidOutText text = layout_text(fonts, *progress, {Family::Body, 14.5f}, 1, NO_WRAP, 0);
    paint_shadowed_text(painter, text, PARCHMENT, ImVec2(712 - text.width(), 459), 1);
  }
  draw_progress_bar(painter, snapshot);
  // The button is drawn in all four phases that get here but is enabled in Ready alone.
  if (ornate_button(painter, MAIN_BUTTON_RECT, "Play", snapshot.phase == Phase::Ready, 28, true,
                    fonts)) {
    play_game(app, snapshot);
  }
}

}  // namespace

std::string_view status_title(Phase phase) {
  switch (phase) {
    case Phase::Checking:
      return "Checking for updates";
    case Phase::Downloading:
      return "Downloading update";
    case Phase::Ready:
      return "Ready to play";
    case Phase::Failed:
      return "Update failed";
    case Phase::Restarting:
      return "Restarting the launcher";
    case Phase::Setup:
      return "Choose where to install";
  }
  // Reached only by a value outside the listed phases.
  return "";
}

std::string version_line(const LauncherState& snapshot) {
  // Both branches are views, so no string is copied; the view points into the snapshot, which
  // outlives the format call.
  const std::string_view game = snapshot.game_version.empty()
                                    ? std::string_view("?")
                                    : std::string_view(snapshot.game_version);
  return fmt::format("Launcher {}  ·  Game {}  ·  {}", LAUNCHER_VERSION, game, PLATFORM_KEY);
}

std::optional<std::string> progress_text(const LauncherState& snapshot) {
  if (snapshot.phase != Phase::Downloading || snapshot.total_bytes == 0) return std::nullopt;
  const auto done = static_cast<double>(snapshot.downloaded_bytes);
  const auto total = static_cast<double>(snapshot.total_bytes);
  return fmt::format("{} / {} MB   {:.0f}%", megabyte_figure(done), megabyte_figure(total),
                     done * 100.0 / total);
}

// Ready counts as full whatever the byte counts say. The result may exceed 1; draw_progress_bar
// does the capping.
std::optional<float> bar_fraction(const LauncherState& snapshot) {
  if (snapshot.phase == Phase::Ready) return 1.0f;
  if (snapshot.phase == Phase::Downloading && snapshot.total_bytes > 0) {
    return static_cast<float>(snapshot.downloaded_bytes) / static_cast<float>(snapshot.total_bytes);
  }
  return std::nullopt;
}

void draw_main_screen(ImDrawList& painter, const LauncherState& snapshot, LauncherApp& app) {
  // Anti-aliased edges fade over one physical pixel, not one point, so lines and gems stay crisp
  // when the screen is magnified.
  painter._FringeScale = 1.0f / app.fonts.density;
  draw_background(painter, app);
  draw_header(painter, app.fonts);
  draw_version_and_notice(painter, snapshot, app.fonts);
  draw_patch_notes_panel(painter, snapshot, app.fonts, app.notes_view);
  bool install_enabled = false;
  if (snapshot.phase == Phase::Setup) install_enabled = draw_setup_panel(painter, app, snapshot);
  draw_status_area(painter, snapshot, app, install_enabled);
}

}  // namespace ombrel
