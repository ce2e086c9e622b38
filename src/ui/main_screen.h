#pragma once
// The one screen of the launcher, drawn from scratch every frame from a snapshot.

#include <optional>
#include <string>
#include <string_view>

#include "state/launcher_state.h"

struct ImDrawList;
struct ImRect;

namespace ombrel {

struct LauncherApp;

// The game's line under the wordmark.
inline constexpr std::string_view TAGLINE = "Beyond the last lantern, the shadowed realm awaits.";

// Where Retry and the main button (Play, or Install on the setup screen) sit.
extern const ImRect RETRY_RECT;
extern const ImRect MAIN_BUTTON_RECT;

[[nodiscard]] std::string_view status_title(Phase phase);

// "Launcher 0.1.7  ·  Game 0.2.1  ·  macos"; "?" while the game version is unknown.
[[nodiscard]] std::string version_line(const LauncherState& snapshot);

// "58.6 / 142.0 MB   41%" while downloading with a known total; absent otherwise.
[[nodiscard]] std::optional<std::string> progress_text(const LauncherState& snapshot);

// How full the bar is; absent when it shows the sweeping glint instead.
[[nodiscard]] std::optional<float> bar_fraction(const LauncherState& snapshot);

// Paints the frame into `painter` and handles Retry, Install and Play. Called every frame inside
// a full-screen window at (0, 0) without padding; positions are logical points.
void draw_main_screen(ImDrawList& painter, const LauncherState& snapshot, LauncherApp& app);

}  // namespace ombrel
