#include "release/release_check.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "release/game_paths.h"
#include "report/player_sentences.h"
#include "text/ascii.h"
#include "text/name_key.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::string bad_text(std::string_view what) {
  return bad_update_text(what);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// No empty and no "." component: the path is its own normalized form.
bool is_plain(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path == "." || path.starts_with("./") || path.ends_with("/.")) return false;
  return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos;
}

// At least one component that is not empty and not ".".
bool names_something(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Whether a name could be some other file's download temporary ("x.part", "x.part.partial").
bool looks_temporary(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return equals_ignoring_ascii_case(extension, "part") ||
         equals_ignoring_ascii_case(extension, "partial");
}

// Keys compared as macOS compares ASCII names: without letter case. Non-ASCII keys are already
// folded by name_key.
std::uint64_t folded_hash(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const char c : text)
    hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211ull;
  return hash;
}

// The entries by key: an open-addressed table of indices into `keys`, a few bytes per entry
// where a node-based map would take dozens.
class KeyTable {
 public:
  explicit KeyTable(const std::vector<std::string_view>& keys) : keys_(keys) {
    std::size_t capacity = 16;
    while (capacity < keys.size() * 2) capacity *= 2;
    slots_.assign(capacity, EMPTY);
  }

  // The index already holding `keys[index]`'s key, or nothing after adding it.
  std::optional<std::size_t> add(std::size_t index) {
    std::uint32_t& slot = slot_of(keys_[index]);
    if (slot != EMPTY) return slot;
    slot = static_cast<std::uint32_t>(index);
    return std::nullopt;
  }

  std::optional<std::size_t> find(std::string_view key) {
    const std::uint32_t slot = slot_of(key);
    if (slot == EMPTY) return std::nullopt;
    return slot;
  }

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;

  // The slot that holds `key`, or the empty one where it would go.
  std::uint32_t& slot_of(std::string_view key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = folded_hash(key) & mask;; at = (at + 1) & mask) {
      std::uint32_t& slot = slots_[at];
      if (slot == EMPTY || equals_ignoring_ascii_case(keys_[slot], key)) return slot;
    }
  }

  const std::vector<std::string_view>& keys_;
  std::vector<std::uint32_t> slots_;
};

struct TemporaryFolder {
  std::string name;        // as the first file in it names it
  std::size_t first_file;  // that file's index
};

// The name an entry has on disk: most paths are already their own normal form.
std::string_view disk_name(std::string_view path, std::string& storage) {
  if (is_plain(path)) return path;
  storage = normalized_path(path);
  return storage;
}

}  // namespace

std::string normalized_path(std::string_view path) {
  std::string out;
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
  return is_safe_relative_path(path) && !has_control_character(path) && names_something(path);
}

namespace {

// What the passes over a build's entries share. An entry with an unusable path is named by the
// first pass and left out of the others: it gets no key and never enters the table, whose slots
// therefore only ever compare keys of usable entries.
struct BuildNames {
  explicit BuildNames(const std::vector<FileEntry>& entries)
      : files(entries), usable(entries.size(), true), keys(entries.size()) {}

  const std::vector<FileEntry>& files;
  std::vector<bool> usable;
  // The key macOS compares each entry's name by. Nearly every path is already plain ASCII, its
  // own key: only the others take storage of their own, in `rewritten`, which never moves them.
  std::vector<std::string_view> keys;
  std::deque<std::string> rewritten;
  // Whether any name or folder looks like a download temporary; most builds have none.
  bool temporary_names = false;
  // Folders named like a download temporary, by their key in lower case: a file's temporary
  // name must not be a folder either. Such folders are rare, so this stays small.
  std::unordered_map<std::string, TemporaryFolder> temporary_folders;
};

// The passes below return false once `take` wants no more problems.

bool name_unusable_paths(BuildNames& names, const BuildProblemSink& take) {
  const std::vector<FileEntry>& files = names.files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (is_usable_path(files[i].path)) continue;
    names.usable[i] = false;
    if (!take(
            {files[i].path, unsafe_path_text(files[i].path),
             "the launcher refuses this path (absolute, \"..\", a control character or empty)"})) {
      return false;
    }
  }
  return true;
}

// Names no problem: the keys, and the names that look like download temporaries.
void key_usable_entries(BuildNames& names) {
  std::string name_storage;
  for (std::size_t i = 0; i < names.files.size(); ++i) {
    if (!names.usable[i]) continue;
    const std::string_view path = names.files[i].path;
    const std::string_view name = disk_name(path, name_storage);
    const bool ascii = is_ascii(name);
    if (ascii) {
      names.keys[i] = name.data() == path.data() ? path : names.rewritten.emplace_back(name);
    } else {
      names.keys[i] = names.rewritten.emplace_back(name_key(name));
    }
    names.temporary_names = names.temporary_names || looks_temporary(name);
    for (std::size_t start = 0, slash = name.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = name.find('/', start)) {
      if (!looks_temporary(name.substr(start, slash - start))) continue;
      names.temporary_names = true;
      const std::string_view folder = name.substr(0, slash);
      names.temporary_folders.try_emplace(
          ascii_lower(ascii ? std::string(folder) : name_key(folder)),
          TemporaryFolder{std::string(folder), i});
    }
  }
}

// Two entries that are one file on disk; the later one is named. Fills the table.
bool name_same_files(const BuildNames& names, KeyTable& by_key, const BuildProblemSink& take) {
  const std::vector<FileEntry>& files = names.files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!names.usable[i]) continue;
    const std::optional<std::size_t> first = by_key.add(i);
    if (!first) continue;
    std::string first_storage;
    std::string other_storage;
    const bool same =
        disk_name(files[*first].path, first_storage) == disk_name(files[i].path, other_storage);
    const std::string run_message =
        same ? bad_text(fmt::format("{} and {} are the same file",
                                    escape_unprintable(files[*first].path),
                                    escape_unprintable(files[i].path)))
             : bad_text(fmt::format("{} and {} are one file on macOS, which ignores letter case "
                                    "and Unicode normalization",
                                    escape_unprintable(files[*first].path),
                                    escape_unprintable(files[i].path)));
    const std::string reason =
        same ? fmt::format("the same file as {}", escape_unprintable(files[*first].path))
             : fmt::format(
                   "one file with {} on macOS, which ignores letter case and Unicode "
                   "normalization",
                   escape_unprintable(files[*first].path));
    if (!take({files[i].path, run_message, reason})) return false;
  }
  return true;
}

// A file that another entry's path passes through as a folder.
bool name_files_that_are_folders(const BuildNames& names, KeyTable& by_key,
                                 const BuildProblemSink& take) {
  const std::vector<FileEntry>& files = names.files;
  // A manifest lists a folder's files together: a folder whose prefixes were just checked for the
  // previous file needs no second look.
  std::string_view checked_folder;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!names.usable[i]) continue;
    const std::string_view key = names.keys[i];
    const std::size_t last_slash = key.rfind('/');
    if (last_slash == std::string_view::npos) continue;
    const std::string_view folder = key.substr(0, last_slash);
    if (folder == checked_folder) continue;
    checked_folder = folder;
    for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
         slash = key.find('/', slash + 1)) {
      if (const auto file = by_key.find(key.substr(0, slash))) {
        if (!take({files[*file].path,
                   bad_text(fmt::format("{} is a file and also a folder of {}",
                                        escape_unprintable(files[*file].path),
                                        escape_unprintable(files[i].path))),
                   fmt::format("a file and also a folder of {}",
                               escape_unprintable(files[i].path))})) {
          return false;
        }
      }
    }
  }
  return true;
}

// Downloads go through a temporary sibling; a listed file or folder of that name would be
// overwritten.
bool name_temporary_name_clashes(const BuildNames& names, KeyTable& by_key,
                                 const BuildProblemSink& take) {
  if (!names.temporary_names) return true;
  const std::vector<FileEntry>& files = names.files;
  std::string name_storage;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!names.usable[i]) continue;
    const std::string temp = download_temp_path(disk_name(files[i].path, name_storage));
    const std::string key = is_ascii(temp) ? temp : name_key(temp);
    if (const auto other = by_key.find(key)) {
      if (!take({files[*other].path,
                 bad_text(fmt::format("{} is the temporary name under which {} is downloaded",
                                      escape_unprintable(files[*other].path),
                                      escape_unprintable(files[i].path))),
                 fmt::format("the temporary name under which {} is downloaded",
                             escape_unprintable(files[i].path))})) {
        return false;
      }
    }
    const auto folder = names.temporary_folders.find(ascii_lower(key));
    if (folder != names.temporary_folders.end()) {
      const TemporaryFolder& f = folder->second;
      if (!take({f.name,
                 bad_text(fmt::format(
                     "the folder {} of {} is the temporary name under which {} is downloaded",
                     escape_unprintable(f.name), escape_unprintable(files[f.first_file].path),
                     escape_unprintable(files[i].path))),
                 fmt::format("a folder at the temporary name under which {} is downloaded",
                             escape_unprintable(files[i].path))})) {
        return false;
      }
    }
  }
  return true;
}

// The run holds its lock through that file; a listed file there would replace it mid-run.
bool name_lock_file_clashes(const BuildNames& names, const BuildProblemSink& take) {
  const std::vector<FileEntry>& files = names.files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!names.usable[i]) continue;
    const std::string_view top = names.keys[i].substr(0, names.keys[i].find('/'));
    if (!equals_ignoring_ascii_case(top, GAME_LOCK_FILE)) continue;
    if (!take({files[i].path,
               bad_text(fmt::format("{} is the name of the launcher's lock file",
                                    escape_unprintable(files[i].path))),
               "the launcher keeps its lock file under this name"})) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The passes in the order their problems are listed; the later ones look names up in the table
// the duplicate pass fills.
void find_build_problems(const std::vector<FileEntry>& files, const BuildProblemSink& take) {
  BuildNames names(files);
  if (!name_unusable_paths(names, take)) return;
  key_usable_entries(names);
  KeyTable by_key(names.keys);
  if (!name_same_files(names, by_key, take)) return;
  if (!name_files_that_are_folders(names, by_key, take)) return;
  if (!name_temporary_name_clashes(names, by_key, take)) return;
  (void)name_lock_file_clashes(names, take);
}

Status validate_build(const PlatformBuild& build) {
  for (const FileEntry& entry : build.files) {
    if (!is_usable_path(entry.path)) {
      return Error{unsafe_path_text(entry.path)};
    }
  }
  if (!is_usable_path(build.launch)) {
    return Error{unsafe_path_text(build.launch)};
  }
  std::optional<std::string> first;
  find_build_problems(build.files, [&first](BuildProblem&& problem) {
    first = std::move(problem.run_message);
    return false;
  });
  if (first) return Error{std::move(*first)};
  return Status::success();
}

}  // namespace ombrel
