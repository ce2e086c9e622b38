#include "ui/app.h"

#include <imgui.h>

#include "capture/demo_states.h"
#include "capture/screenshot.h"
#include "common/paths.h"
#include "common/product.h"
#include "formats/data_folder.h"
#include "launch/game_launch.h"
#include "shell/embedded_images.h"
#include "shell/image.h"
#include "startup/locations.h"
#include "text/ascii.h"
#include "ui/main_screen.h"
#include "ui/setup_panel.h"
#include "ui/theme.h"
#include "update/update_worker.h"

namespace ombrel {

namespace {

constexpr std::string_view INSTALL_FOLDER_NAME = PRODUCT_NAME;

class LauncherWindowApp final : public WindowApp {
 public:
  explicit LauncherWindowApp(std::unique_ptr<LauncherApp> app) : app_(std::move(app)) {}
  // Before the app (and with it the worker) is stopped and joined.
  ~LauncherWindowApp() override { note_window_closed(*app_); }
  LauncherWindowApp(const LauncherWindowApp&) = delete;
  LauncherWindowApp& operator=(const LauncherWindowApp&) = delete;
  void frame(const FrameInput& input, WindowCommands& commands) override {
    update_frame(*app_, input, commands);
  }

 private:
  std::unique_ptr<LauncherApp> app_;
};

}  // namespace

AppSetup plan_app(const std::optional<ScreenshotOptions>& options) {
  AppSetup setup;
  setup.path_text = default_game_folder(data_dir());
  if (!options || options->fake_state == "live") {
    setup.state = initial_state();
    setup.start_worker = true;
  } else {
    setup.state = demonstration_state(options->fake_state);
  }
  if (options) {
    setup.zoom = options->scale;
    setup.screenshot_path = options->path;
    if (options->fake_state == "setup_invalid_path") {
      setup.path_text = "X:\\Games\\" + std::string(PRODUCT_NAME);
    }
    if (options->install && !options->install->empty()) {
      const std::string& folder = *options->install;
      setup.path_text = equals_ignoring_ascii_case(last_component(folder), INSTALL_FOLDER_NAME)
                            ? folder
                            : join_path(folder, INSTALL_FOLDER_NAME);
    }
    setup.wait_for_worker = setup.start_worker;
    setup.auto_install = options->install.has_value();
  }
  return setup;
}

WindowAssets prepare_window_assets(float pixel_density) {
  WindowAssets prepared;
  bake_fonts(prepared.fonts, pixel_density);
  prepared.key_art = decode_image(assets::key_art_jpg, assets::key_art_jpg_size);
  return prepared;
}

std::unique_ptr<WindowApp> create_app(CreationContext& context,
                                      std::optional<ScreenshotOptions> options, WindowAssets assets,
                                      std::shared_ptr<EventSink> events) {
  auto app = std::make_unique<LauncherApp>();
  // Copied here because the next line moves the pointer away. Both happen before the worker is
  // started, so its run has somewhere to report.
  app->events = events;
  app->worker.set_events(std::move(events));
  app->fonts = std::move(assets.fonts);
  // The theme may bake the fonts again for this window's density, so the atlas is uploaded only
  // afterwards.
  apply_theme(app->fonts, context.pixel_density());
  upload_font_atlas(context);
  if (assets.key_art) {
    app->background = context.upload_texture("key_art", *assets.key_art, true);
    assets.key_art.reset();  // on the GPU now
  }

  AppSetup setup = plan_app(options);
  app->path_text = std::move(setup.path_text);
  // The handle must exist before the worker starts, since the worker is given it.
  app->state = make_state(std::move(setup.state));
  if (setup.start_worker) start_update_worker(app->worker, app->state, std::nullopt, false, false);
  if (setup.zoom) context.set_zoom(*setup.zoom);
  if (setup.screenshot_path) {
    app->screenshot = ScreenshotCapture{std::move(*setup.screenshot_path), setup.wait_for_worker};
  }
  app->auto_install = setup.auto_install;
  return std::make_unique<LauncherWindowApp>(std::move(app));
}

// The parameter hides the function snapshot() in here. With no known executable the call does
// nothing.
void play_game(LauncherApp& app, const LauncherState& snapshot) {
  if (!snapshot.game_executable) return;
  const Status started = launch_game(*snapshot.game_executable, app.events.get());
  if (started.ok()) {
    // Only a flag is set; update_frame closes the window once drawing is done.
    app.close_requested = true;
    return;
  }
  (void)app.state->write([&](LauncherState& s) {
    s.phase = Phase::Failed;
    s.message = started.error();
  });
}

void note_window_closed(const LauncherApp& app) {
  if (!app.events) return;
  // Only a check or a download counts as interrupted; a window closing in another phase, such as
  // Restarting, is not reported.
  const LauncherState s = snapshot(app.state);
  if (s.phase == Phase::Checking || s.phase == Phase::Downloading) {
    app.events->report(WindowClosed{s.message});
  }
}

const LauncherState& refresh_frame_state(LauncherApp& app) {
  if (app.frame_source != app.state) {
    app.frame_source = app.state;
    app.frame_revision = 0;
  }
  if (std::optional<LauncherState> newer = app.state->copy_if_newer(app.frame_revision)) {
    app.frame_state = std::move(*newer);
  }
  return app.frame_state;
}

void update_frame(LauncherApp& app, const FrameInput& input, WindowCommands& commands) {
  const LauncherState& snap = refresh_frame_state(app);
  if (snap.phase == Phase::Restarting) commands.close();
  if (snap.phase == Phase::Setup && app.auto_install) {
    app.auto_install = false;
    confirm_install(app);
  }

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(CONTENT_WIDTH, CONTENT_HEIGHT));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  constexpr ImGuiWindowFlags MAIN_PANEL =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::Begin("##launcher", nullptr, MAIN_PANEL)) {
    draw_main_screen(*ImGui::GetWindowDrawList(), snap, app);
  }
  ImGui::End();
  ImGui::PopStyleVar(3);

  const bool working = snap.phase == Phase::Checking || snap.phase == Phase::Downloading ||
                       snap.phase == Phase::Restarting;
  commands.request_repaint_after(working ? 0.033 : 0.100);
  // Patch notes still to be measured are measured a slice per frame, one frame after another.
  if (app.notes_view.pending()) commands.request_repaint();
  if (app.close_requested) commands.close();
  if (app.screenshot) screenshot_step(*app.screenshot, input, commands, snap.phase);
}

}  // namespace ombrel
