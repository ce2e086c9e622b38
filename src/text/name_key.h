#pragma once
// File names as macOS sees them. Its default file system (APFS, case-insensitive and
// normalization-insensitive) takes names that differ only in letter case or in Unicode
// normalization for one: "Map.pak" and "map.pak", or "é" written as one code point and as "e"
// plus a combining accent. A release whose files collide that way cannot be installed there.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrel {

// The key under which macOS would consider two paths the same: each "/"-separated component
// fully case-folded and in NFC, joined by "/" again. Equal keys, same file. Bytes that are not
// UTF-8 are kept as they are (macOS refuses such names anyway; callers check for them).
// Unicode 15 tables: for a character newer than the Mac's own tables this may find a collision
// the Mac would not, never the reverse for older characters.
[[nodiscard]] std::string name_key(std::string_view path);

// Two entries of a list that are one on macOS. `first` comes before `second` in the list;
// `first_name` and `second_name` are what collides: the entry itself, or one of its folders
// when a file has the name of another entry's folder ("Data" and "data/x.pak").
struct NameCollision {
  std::string first;
  std::string second;
  std::string first_name;
  std::string second_name;
};

// The first pair of entries of `paths` (relative paths with "/") that collide on macOS: two
// files with one key, or a file with the key of a folder of another entry. Two entries that
// only share a folder spelt differently ("Maps/a" and "maps/b") do not collide: both land in
// one folder. Identical entries collide too. Nothing when all can coexist.
[[nodiscard]] std::optional<NameCollision> find_name_collision(std::span<const std::string> paths);

}  // namespace ombrel
