// The launcher's entry: read the command line, open the window, run until it closes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/product.h"
#include "report/event_log.h"
#include "shell/embedded_images.h"
#include "shell/image.h"
#include "shell/window.h"
#include "startup/command_line.h"
#include "startup/launcher_start.h"
#include "startup/locations.h"
#include "ui/app.h"

namespace {

// The error line at the end must always have somewhere to go.
void reopen_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int reopened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (reopened >= 0 && reopened != fd) {
        dup2(reopened, fd);
        close(reopened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // First, while no other thread can be reading the environment it changes.
  ombrel::UniqueFd start_report = ombrel::take_launcher_start_report();
  reopen_closed_standard_streams();

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ombrel::Result<std::optional<ombrel::ScreenshotOptions>> parsed =
      ombrel::parse_command_line(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "Error: %s\n", parsed.error().c_str());
    return 1;
  }
  std::optional<ombrel::ScreenshotOptions> options = std::move(parsed).value();

  ombrel::WindowDescription window;
  window.application_name = std::string(ombrel::PRODUCT_NAME);
  window.title = std::string(ombrel::PRODUCT_NAME);
  const float zoom = options ? options->scale : 1.0f;
  window.width = ombrel::CONTENT_WIDTH * zoom;
  window.height = ombrel::CONTENT_HEIGHT * zoom;
  window.visible = !options.has_value();
  if (options) window.position = std::pair{-20000, -20000};
  if (auto icon = ombrel::decode_image(ombrel::assets::icon_png, ombrel::assets::icon_png_size)) {
    window.icon = std::move(*icon);
  }

  // Outlives the window and its worker, so their last events are written before the exit.
  const auto log = std::make_shared<ombrel::EventLog>(ombrel::data_dir());
  ombrel::WindowAssets assets;
  ombrel::Status result = ombrel::run_window(
      window, zoom,
      [&assets](float pixel_density) { assets = ombrel::prepare_window_assets(pixel_density); },
      [&options, &assets, &log, &start_report](ombrel::CreationContext& context) {
        auto app = ombrel::create_app(context, std::move(options), std::move(assets), log);
        // The window and the app exist: a launcher that installed this build may close now.
        if (app) ombrel::report_launcher_started(std::move(start_report));
        return app;
      });
  if (!result.ok()) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
