// STAND-IN until the install-location panel lands: no panel, Install disabled.
#include "ui/setup_panel.h"

#include "ui/app.h"

namespace ombrel {

bool draw_setup_panel(ImDrawList& /*painter*/, LauncherApp& /*app*/,
                      const LauncherState& /*snapshot*/) {
  return false;
}

void confirm_install(LauncherApp& /*app*/) {}

}  // namespace ombrel
