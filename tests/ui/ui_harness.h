#pragma once
// Frames of the launcher's UI without a display: a Dear ImGui context with the theme's font atlas
// (density 1), no renderer, synthetic mouse input, and the last frame's draw lists to inspect.

#include <imgui.h>

#include <functional>
#include <vector>

#include "ui/fonts.h"

namespace ombrel::test {

struct Vertex {
  ImVec2 pos;
  ImU32 col;  // straight alpha, IM_COL32 layout
};

class UiHarness {
 public:
  // Applies the theme into `fonts` (for example a LauncherApp's) or into an own library.
  explicit UiHarness(FontLibrary* fonts = nullptr);
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  [[nodiscard]] FontLibrary& fonts() { return *fonts_; }

  // One frame: `body` runs inside a full-screen 960 × 540 window at (0, 0) without padding or
  // decoration (as the launcher's main panel) and gets that window's draw list.
  void frame(const std::function<void(ImDrawList&)>& body);
  void frames(int count, const std::function<void(ImDrawList&)>& body);

  void move_mouse(ImVec2 position);
  void set_button(bool down);
  // Moves to `press`, presses, moves to `release`, releases: one frame each. Returns how many of
  // the frames `body` reported true (a click is reported by exactly one).
  int click(ImVec2 press, ImVec2 release, const std::function<bool(ImDrawList&)>& body);
  int click(ImVec2 at, const std::function<bool(ImDrawList&)>& body) { return click(at, at, body); }

  // Every vertex the last frame draws (used by a triangle), in buffer order.
  [[nodiscard]] std::vector<Vertex> vertices() const;
  // Vertices of the last frame inside `min`–`max` (borders included) with exactly this colour.
  [[nodiscard]] std::vector<Vertex> vertices_with(ImU32 col, ImVec2 min, ImVec2 max) const;
  [[nodiscard]] ImGuiMouseCursor cursor() const { return cursor_; }

 private:
  ImGuiContext* context_ = nullptr;
  FontLibrary own_fonts_;
  FontLibrary* fonts_;
  ImGuiMouseCursor cursor_ = ImGuiMouseCursor_Arrow;
};

}  // namespace ombrel::test
