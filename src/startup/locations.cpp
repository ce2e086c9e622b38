#include "startup/locations.h"

#include <cstdlib>
#include <utility>

#include "common/paths.h"
#include "platform/platform.h"
#include "text/utf8.h"

namespace ombrel {

std::string base_url() {
  std::string candidate{DEFAULT_BASE_URL};
  if (const char* env = std::getenv("OMBREL_LAUNCHER_BASE"); env != nullptr && is_valid_utf8(env)) {
    candidate = env;
  }
  return as_base_url(std::move(candidate));
}

std::string as_base_url(std::string address) {
  if (address.empty() || address.back() != '/') address.push_back('/');
  return address;
}

std::string data_dir() {
  // Only an unset variable falls through to HOME; an empty one is returned as it is.
  if (const char* env = std::getenv("OMBREL_LAUNCHER_DATA"); env != nullptr) return env;
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    return join_path(join_path(home, "Library/Application Support"), "OmbrelOnline");
  }
  return join_path(user_temp_dir(), "OmbrelOnline");
}

}  // namespace ombrel
