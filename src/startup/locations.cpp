/*
 * Turns environment variables into the update server root and the data folder, and words the
 * notice for a failed self-update according to the path the program runs from.
 */
#include "startup/locations.h"

#include <cstdlib>

#include "common/paths.h"
#include "platform/platform.h"
#include "text/utf8.h"

namespace ombrel {

std::string base_url() {
  std::string candidate{DEFAULT_BASE_URL};
  if (const char* env = std::getenv("OMBREL_LAUNCHER_BASE"); env != nullptr && is_valid_utf8(env)) {
    candidate = env;
  }
  // Tests for empty first, since back() on an empty string is undefined. "x/a" becomes "x/a/".
  if (candidate.empty() || candidate.back() != '/') candidate.push_back('/');
  return candidate;
}

std::string data_dir() {
  // Only an unset variable falls through to HOME; an empty one is returned as it is.
  if (const char* env = std::getenv("OMBREL_LAUNCHER_DATA"); env != nullptr) return env;
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    return join_path(join_path(home, "Library/Application Support"), "OmbrelOnline");
  }
  return join_path(user_temp_dir(), "OmbrelOnline");
}

std::string skipped_update_notice(std::string_view executable_path, std::string_view failure) {
  // Component-wise: separators repeat freely, and only a whole component counts.
  std::string_view rest = executable_path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component == "AppTranslocation") {
      return "Launcher update skipped: move Ombrel Online to your Applications folder and open it "
             "from there.";
    }
    // The last component has no slash after it; without this break npos + 1 would wrap to 0 and
    // the loop would never advance.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string notice = "Launcher update skipped: ";
  notice += failure;
  return notice;
}

}  // namespace ombrel
