#include "text/name_key.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/ascii.h"
#include "text/unicode_normalization.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

// Decodes text already checked as UTF-8.
std::u32string decode_valid_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    out += c.code_point;
    text.remove_prefix(c.length);
  }
  return out;
}

// Canonical caseless matching: the name decomposed, folded, then put in NFC (whose equality is
// that of NFD), so that a folded character that decomposes, or a mark folded out of order, still
// compares equal.
std::string component_key(std::string_view name) {
  // Plain ASCII, by far the most common name: folding is lower case, and it is already in NFC.
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(name);
  }
  if (!is_valid_utf8(name)) return std::string(name);
  const std::u32string key =
      unicode::nfc(unicode::case_fold(unicode::nfd(decode_valid_utf8(name))));
  std::string out;
  out.reserve(name.size());
  for (const char32_t c : key) append_utf8(out, c);
  return out;
}

}  // namespace

std::string name_key(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out += component_key(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::optional<NameCollision> find_name_collision(std::span<const std::string> paths) {
  // Key of a whole entry -> its index; key of a folder -> the entry and the folder's length.
  std::unordered_map<std::string, std::size_t> files;
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> folders;
  for (std::size_t j = 0; j < paths.size(); ++j) {
    const std::string& path = paths[j];
    // The key keeps the path's slashes, so the same number of them splits both into folders.
    const std::string key = name_key(path);
    std::vector<std::pair<std::string, std::size_t>> prefixes;  // folder key, folder length
    for (std::size_t slash = path.find('/'), key_slash = key.find('/');
         slash != std::string::npos && key_slash != std::string::npos;
         slash = path.find('/', slash + 1), key_slash = key.find('/', key_slash + 1)) {
      prefixes.emplace_back(key.substr(0, key_slash), slash);
    }

    if (const auto it = files.find(key); it != files.end()) {
      return NameCollision{paths[it->second], path, paths[it->second], path};
    }
    if (const auto it = folders.find(key); it != folders.end()) {
      const auto [i, length] = it->second;
      return NameCollision{paths[i], path, paths[i].substr(0, length), path};
    }
    for (const auto& [folder_key, length] : prefixes) {
      if (const auto it = files.find(folder_key); it != files.end()) {
        return NameCollision{paths[it->second], path, paths[it->second], path.substr(0, length)};
      }
    }

    files.emplace(key, j);
    for (const auto& [folder_key, length] : prefixes)
      folders.emplace(folder_key, std::pair{j, length});
  }
  return std::nullopt;
}

}  // namespace ombrel
