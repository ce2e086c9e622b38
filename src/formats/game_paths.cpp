#include "formats/game_paths.h"

#include "common/paths.h"

namespace ombrel {

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  bool first = true;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    // A leading "." counts; later ones and empty pieces are dropped.
    if (component == ".." || (component == "." && first)) return false;
    first = false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

std::string download_temp_path(std::string_view final_path) {
  std::string temp = replace_extension(final_path, "part");
  if (temp == final_path) temp = std::string(final_path) + ".partial";
  return temp;
}

}  // namespace ombrel
