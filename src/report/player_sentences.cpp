#include "report/player_sentences.h"

#include <iterator>

#include <fmt/format.h>

#include "common/product.h"
#include "text/utf8.h"

namespace ombrel {

std::string unreachable_server_text(std::string_view cause) {
  return fmt::format("Cannot reach the update server: {}", cause);
}

std::string bad_update_text(std::string_view what) {
  return fmt::format("Bad update information: {}", what);
}

std::string unsafe_path_text(std::string_view path) {
  return fmt::format("Unsafe path in update: {}", escape_unprintable(path));
}

std::string no_build_text() {
  return fmt::format("No game build for {} yet.", PLATFORM_KEY);
}

void write_checking_text(std::string& out, std::size_t done, std::size_t count) {
  out.clear();
  fmt::format_to(std::back_inserter(out), "Checking files… {}/{}", done, count);
}

std::string downloading_text(std::string_view path) {
  return fmt::format("Downloading {}…", path);
}

std::string ready_text(std::string_view version) {
  return fmt::format("{} {} is ready.", PRODUCT_NAME, version);
}

}  // namespace ombrel
