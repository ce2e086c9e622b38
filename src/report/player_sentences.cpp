#include "report/player_sentences.h"

#include <fmt/format.h>

namespace ombrel {

std::string unreachable_server_text(std::string_view cause) {
  return fmt::format("Cannot reach the update server: {}", cause);
}

std::string bad_update_text(std::string_view what) {
  return fmt::format("Bad update information: {}", what);
}

}  // namespace ombrel
