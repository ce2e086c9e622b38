#include "crypto/release_keys.h"

// Only this file sees the generated list, so configuring other keys rebuilds one file.
#include "crypto/built_in_release_keys.h"

namespace ombrel {

std::vector<std::string> built_in_release_keys() {
  return split_release_keys(BUILT_IN_RELEASE_KEYS);
}

std::vector<std::string> split_release_keys(std::string_view list) {
  std::vector<std::string> keys;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (!item.empty()) keys.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return keys;
}

}  // namespace ombrel
