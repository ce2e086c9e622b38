/*
 * Each helper scans its text from the end for separators and treats it as plain bytes.
 * last_component returns a view into the caller's text, so it must not outlive that text; the
 * others build strings of their own.
 */
#include "common/paths.h"

namespace ombrel {

std::string join_path(std::string_view base, std::string_view component) {
  if (!component.empty() && component.front() == '/') return std::string(component);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += component;
  return out;
}

std::string parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  // Doubled separators go as well: "a//b" is cut to "a/" here and ends as "a", while "//a" stops
  // at "/".
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return std::string(parent);
}

std::string_view last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name != ".") return name == ".." ? std::string_view{} : name;
    // A "." sends the search one component back: "a/b/./" loses its slash, then the ".", and gives
    // "b".
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  }
  return {};
}

std::string replace_extension(std::string_view path, std::string_view extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(name_start);
  std::string out;
  const std::size_t dot = name.rfind('.');
  // ".." has its last dot at index 1, so without its own test it would be cut to ".".
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    out = std::string(path);
  } else {
    out = std::string(path.substr(0, name_start + dot));
  }
  out.push_back('.');
  out += extension;
  return out;
}

}  // namespace ombrel
