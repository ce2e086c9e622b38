#include "update/self_update_notice.h"

#include <fmt/format.h>

#include "common/product.h"

namespace ombrel {

std::string skipped_update_notice(std::string_view executable_path, std::string_view failure) {
  // Component-wise: separators repeat freely, and only a whole component counts.
  std::string_view rest = executable_path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component == "AppTranslocation") {
      return fmt::format(
          "Launcher update skipped: move {} to your Applications folder and open it from there.",
          PRODUCT_NAME);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string notice = "Launcher update skipped: ";
  notice += failure;
  return notice;
}

}  // namespace ombrel
