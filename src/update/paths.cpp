/*
 * Works on path text alone, without touching the disk: it derives the temporary name and the
 * parent folder, and decides whether a relative path is acceptable.
 */
#include "update/paths.h"

namespace ombrel {

std::string replace_extension(std::string_view path, std::string_view extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(name_start);
  std::string out;
  const std::size_t dot = name.rfind('.');
  // Only the final name is searched, so "v1.2/data" becomes "v1.2/data.part". A leading dot starts
  // no extension: ".cfg" becomes ".cfg.part", while "a.map" becomes "a.part".
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    out = std::string(path);
  } else {
    out = std::string(path.substr(0, name_start + dot));
  }
  out.push_back('.');
  out += extension;
  return out;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  bool first = true;
  while (true) {
    const std::size_t slash = path.find('/');
    // With no slash left, substr takes the whole rest as the last component. "a/./b" passes, "./a"
    // and "a/../b" do not.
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

std::string parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The root is its own answer: "/a" gives "/", not an empty string.
  if (slash == 0) return "/";
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return std::string(parent);
}

}  // namespace ombrel
