/*
 * Decides whether a build's file list can be laid out on disk without two entries getting in each
 * other's way. validate_build first checks each path by itself, then compares the paths in
 * normalized form, so that different spellings of one file meet under one name. It returns at the
 * first problem, and run_update calls it before it takes the lock and touches game files.
 */
#include "update/release_check.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/name_key.h"
#include "common/utf8.h"
#include "update/paths.h"

namespace ombrel {

namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass the test
    // below 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Error bad(std::string_view what) {
  return Error{fmt::format("Bad update information: {}", what)};
}

}  // namespace

std::string normalized_path(std::string_view path) {
  std::string out;
  // Empty and "." components are dropped: "./data//a.bin/" becomes "data/a.bin". A ".." component
  // is kept as it is, so refusing it is not this function's job.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") {
      if (!out.empty()) out.push_back('/');
      out += component;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_usable_path(std::string_view path) {
  // The last test refuses paths such as "." or "./", which normalize to nothing and so name no
  // file.
  return is_safe_relative_path(path) && !has_control_character(path) &&
         !normalized_path(path).empty();
}

Status validate_build(const PlatformBuild& build) {
  for (const FileEntry& entry : build.files) {
    if (!is_usable_path(entry.path)) {
      return Error{fmt::format("Unsafe path in update: {}", printable_name(entry.path))};
    }
  }
  if (!is_usable_path(build.launch)) {
    return Error{fmt::format("Unsafe path in update: {}", printable_name(build.launch))};
  }

  // Each file by the name it has on disk, and each folder above a file.
  std::unordered_map<std::string, const FileEntry*> files;
  std::unordered_map<std::string, const FileEntry*> folders;
  files.reserve(build.files.size());
  for (const FileEntry& entry : build.files) {
    std::string name = normalized_path(entry.path);
    // "a/b/c.bin" records the folders "a" and "a/b". emplace keeps the first file seen under a
    // folder, and that file is the one named in the error.
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      folders.emplace(name.substr(0, slash), &entry);
    }
    const auto [it, inserted] = files.emplace(std::move(name), &entry);
    if (!inserted) {
      return bad(fmt::format("{} and {} are the same file", printable_name(it->second->path),
                             printable_name(entry.path)));
    }
  }
  // This needs a second pass because the clashing entry may come later in the list: "data" can
  // precede "data/a.bin", whose folder is known once the first loop is done.
  for (const FileEntry& entry : build.files) {
    const std::string name = normalized_path(entry.path);
    if (const auto folder = folders.find(name); folder != folders.end()) {
      return bad(fmt::format("{} is a file and also a folder of {}", printable_name(entry.path),
                             printable_name(folder->second->path)));
    }
    // Downloads go through a temporary sibling; a listed file of that name would be overwritten.
    if (const auto other = files.find(download_temp_path(name)); other != files.end()) {
      return bad(fmt::format("{} is the temporary name under which {} is downloaded",
                             printable_name(other->second->path), printable_name(entry.path)));
    }
  }
  // macOS ignores letter case and Unicode normalization: such a pair would be one file there.
  std::vector<std::string> names;
  names.reserve(build.files.size());
  // Exact duplicates were refused above, so a pair found here differs in spelling even after
  // normalization.
  for (const FileEntry& entry : build.files) names.push_back(normalized_path(entry.path));
  if (const auto same = find_name_collision(names)) {
    return bad(
        fmt::format("{} and {} are one file on macOS, which ignores letter case and "
                    "Unicode normalization",
                    printable_name(same->first), printable_name(same->second)));
  }
  return Status::success();
}

}  // namespace ombrel
