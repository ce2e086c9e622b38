#include "capture/demo_states.h"

#include <fmt/format.h>

#include "common/product.h"
#include "report/player_sentences.h"
#include "text/byte_size.h"
#include "update/self_update_notice.h"

namespace ombrel {

namespace {

constexpr std::uint64_t SAMPLE_TOTAL = 148'900'000;

LauncherState sample_release() {
  LauncherState s = initial_state();
  s.game_version = "0.2.1";
  s.patch_notes = {
      "New mode: Ashfall Sieges, where rival guilds assail the Cinder Keep at night.",
      "The character screen has been reworked: compare your gear, dyes and sigils side by side.",
      "Duskblade bleed damage cut 8%.",
      "Warden shield wall lasts 6.5 seconds.",
      "Fixed the sky flickering over the Hollow Marsh on some screens.",
  };
  return s;
}

}  // namespace

LauncherState demonstration_state(std::string_view name) {
  LauncherState s = sample_release();
  if (name == "downloading") {
    s.phase = Phase::Downloading;
    s.message = downloading_text("OmbrelOnline.pck");
    s.downloaded_bytes = 61'400'000;
    s.total_bytes = SAMPLE_TOTAL;
  } else if (name == "ready" || name == "ready_note") {
    s.phase = Phase::Ready;
    s.message = ready_text("0.2.1");
    if (name == "ready_note") {
      s.notice = skipped_update_notice(
          fmt::format("/T/AppTranslocation/x/d/{}.app/Contents/MacOS/OmbrelLauncher", PRODUCT_NAME),
          "");
    }
  } else if (name == "failed") {
    s.phase = Phase::Failed;
    s.message = unreachable_server_text(
        "Connection Failed: tcp connect error: No connection could be made because the target "
        "machine actively refused it. (os error 10061)");
  } else if (name == "setup" || name == "setup_invalid_path") {
    s.phase = Phase::Setup;
    s.message = fmt::format("{} needs {} of free space.", PRODUCT_NAME, size_text(SAMPLE_TOTAL));
    s.required_bytes = SAMPLE_TOTAL;
  } else {
    s.phase = Phase::Checking;
    write_checking_text(s.message, 212, 431);
  }
  return s;
}

}  // namespace ombrel
