#pragma once
// Making a release: the manifest for a folder of game files, as `ombrel-cli publish` writes it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "formats/manifest.h"

namespace ombrel {

// Every regular file under `folder` as a manifest entry (path relative with "/", size, `exec`
// when any execute bit is set; `sha256` still empty), sorted bytewise by path. Fails naming every
// entry the launcher could not install as it is: symbolic links and other non-regular files,
// names that are not UTF-8 or that the launcher rejects, names that collide on a
// case-insensitive disk or with the launcher's temporary files. Empty folders are left out.
[[nodiscard]] Result<std::vector<FileEntry>> list_release_files(const std::string& folder);

// `launch` must be the path of one of `files`, and that file must be executable.
[[nodiscard]] Status check_launch(const std::vector<FileEntry>& files, std::string_view launch);

// Fills in each entry's digest; fails when a file cannot be read or changed size since listing.
[[nodiscard]] Status hash_release_files(const std::string& folder, std::vector<FileEntry>& files);

// Files from this size on get a chunk index: below it a patch would save little.
inline constexpr std::uint64_t MIN_INDEXED_FILE_SIZE = 1 << 20;

struct WrittenIndexes {
  std::size_t count = 0;
  std::uint64_t bytes = 0;         // of all the indexes together
  std::vector<std::string> notes;  // each large file left without an index, and why
};

// hash_release_files, and in the same read of each file of at least MIN_INDEXED_FILE_SIZE bytes,
// its chunk index: written into `index_folder` (created when needed, inside a folder that must
// exist) under its own SHA-256, mode 0644, through a temporary file and a rename (an identical
// index already there is left as it is), and named in the file's entry.
[[nodiscard]] Result<WrittenIndexes> hash_and_index_release_files(const std::string& folder,
                                                                  std::vector<FileEntry>& files,
                                                                  const std::string& index_folder);

// Patch notes from a UTF-8 text: one entry per line, a leading byte order mark dropped, CR LF
// taken as a line break, white space around each line trimmed, blank lines skipped.
[[nodiscard]] Result<std::vector<std::string>> parse_news(std::string_view text);

// The folder `path` (the manifest to write) lies in must exist: it is not made, so a mistyped
// --out brings no tree of folders into being. The error names that folder.
[[nodiscard]] Status check_output_folder(const std::string& path);

// Writes the manifest to a temporary file beside `path`, reads it back with the launcher's own
// reader and compares it with `manifest`, and only then renames it into place.
[[nodiscard]] Status save_manifest(const Manifest& manifest, const std::string& path);

}  // namespace ombrel
