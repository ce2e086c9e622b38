#pragma once
// The launcher's window app: creation and the per-frame update step.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/screenshot.h"
#include "report/events.h"
#include "shell/window.h"
#include "startup/command_line.h"
#include "state/launcher_state.h"
#include "ui/folder_check.h"
#include "ui/fonts.h"
#include "ui/patch_notes.h"
#include "update/update_worker.h"

namespace ombrel {

// The window's own record, touched only by the main thread.
struct LauncherApp {
  std::optional<TextureId> background;
  std::optional<FolderCheck> folder_check;
  std::string path_text;
  bool create_desktop_shortcut = true;
  bool create_start_menu_shortcut = true;
  std::optional<ScreenshotCapture> screenshot;
  StateHandle state;
  bool auto_install = false;

  FontLibrary fonts;  // the baked faces and sizes, filled by apply_theme
  PatchNotesView notes_view;
  // The state as the last frame drew it, copied again only once `state` has been written.
  LauncherState frame_state;
  std::uint64_t frame_revision = 0;
  StateHandle frame_source;
  // Set by a frame's action (Play started the game); the update step closes the window.
  bool close_requested = false;
  // launcher.log (none in tests): Play and a window closed during a run are reported here.
  std::shared_ptr<EventSink> events;
  // Declared last, so it is stopped and joined first when the app goes.
  UpdateWorker worker;
};

// Everything app creation decides without a window: state, worker, fields. `start_worker` is
// called when a live worker is wanted (tests pass their own).
struct AppSetup {
  LauncherState state;
  bool start_worker = false;
  std::string path_text;
  std::optional<std::string> screenshot_path;
  bool wait_for_worker = false;
  bool auto_install = false;
  std::optional<float> zoom;
};
[[nodiscard]] AppSetup plan_app(const std::optional<ScreenshotOptions>& options);

// What app creation needs that takes long to make: the baked faces and the decoded key art
// (absent when it does not decode).
struct WindowAssets {
  FontLibrary fonts;
  std::optional<Image> key_art;
};
// Made while the system opens the window (see run_window's preparation): no toolkit context may
// exist meanwhile.
[[nodiscard]] WindowAssets prepare_window_assets(float pixel_density);

// App creation: theme and fonts (baked again if the window's pixel density is not the one they
// were baked at), key art, the first state and worker. Runs and Play report to `events`.
[[nodiscard]] std::unique_ptr<WindowApp> create_app(CreationContext& context,
                                                    std::optional<ScreenshotOptions> options,
                                                    WindowAssets assets,
                                                    std::shared_ptr<EventSink> events = nullptr);

// The window is going away: a run still working is recorded as interrupted by it.
void note_window_closed(const LauncherApp& app);

// Play: a started game closes the launcher; a failure is shown under Failed.
void play_game(LauncherApp& app, const LauncherState& snapshot);

// The state a frame draws: copied again only once `app.state` has been written, or when
// `app.state` is another record.
[[nodiscard]] const LauncherState& refresh_frame_state(LauncherApp& app);

// One frame's update step, before and after drawing.
void update_frame(LauncherApp& app, const FrameInput& input, WindowCommands& commands);

}  // namespace ombrel
