#include "release/game_paths.h"

#include <cstdint>

#include <fmt/format.h>

#include "common/paths.h"

namespace ombrel {

namespace {

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

}  // namespace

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
  const std::size_t name_at = final_path.rfind('/') + 1;  // 0 without a folder
  if (temp.size() - name_at <= MAX_NAME_BYTES) return temp;
  // A name near the file system's limit has no room for another extension: a shorter sibling,
  // told apart from other long names by a hash of the whole name.
  const std::string_view name = final_path.substr(name_at);
  const std::string suffix = fmt::format("~{:016x}.part", fnv1a(name));
  std::size_t keep = MAX_NAME_BYTES - suffix.size();
  // Never split a multi-byte character: back off over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string shorter(final_path.substr(0, name_at));
  shorter += name.substr(0, keep);
  shorter += suffix;
  return shorter;
}

}  // namespace ombrel
