#include "studio/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/file.h"
#include "common/file_source.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "release/game_paths.h"
#include "release/release_check.h"
#include "studio/file_indexing.h"
#include "text/name_key.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// One reason an entry cannot be published. A path may appear in several, and "." stands for the
// release folder itself.
struct Problem {
  std::string path;
  std::string reason;
};

// An empty `relative` means the folder itself and adds no slash: "out" and "" give "out", "out"
// and "a/b" give "out/a/b".
std::string join(const std::string& folder, const std::string& relative) {
  return relative.empty() ? folder : folder + "/" + relative;
}

// Collects every entry below `folder`, regular files as entries and anything else as a problem.
void walk(const std::string& folder, std::vector<FileEntry>& files,
          std::vector<Problem>& problems) {
  // Folders still to read, relative to `folder`, with "" for `folder` itself. A stack in place of
  // recursion keeps one directory open at a time; the visiting order does not matter because
  // list_release_files sorts.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    DIR* dir = ::opendir(join(folder, relative).c_str());
    if (dir == nullptr) {
      problems.push_back({relative.empty() ? "." : relative,
                          fmt::format("cannot read the folder: {}", system_error_text(errno))});
      continue;
    }
    while (true) {
      // readdir returns null both at the end and on failure, and only errno tells them apart.
      // Earlier calls may have left it set, so it is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          problems.push_back({relative.empty() ? "." : relative,
                              fmt::format("cannot read the folder: {}", system_error_text(errno))});
        }
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = relative.empty() ? name : relative + "/" + name;
      struct stat info {};
      // Without AT_SYMLINK_NOFOLLOW a link would report the type of its target, and the S_ISLNK
      // branch below could not catch it.
      if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        problems.push_back({path, fmt::format("cannot read it: {}", system_error_text(errno))});
      } else if (S_ISDIR(info.st_mode)) {
        pending.push_back(path);
      } else if (S_ISREG(info.st_mode)) {
        // hash_files later compares this size with the number of bytes it read; the digest stays
        // empty until then.
        files.push_back({path,
                         static_cast<std::uint64_t>(info.st_size),
                         {},
                         (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0});
      } else if (S_ISLNK(info.st_mode)) {
        // A manifest can only carry file contents; following the link could also pull in
        // anything outside the folder.
        problems.push_back({path, "symbolic link: replace it with a copy of what it points to"});
      } else {
        problems.push_back({path, "not a regular file"});
      }
    }
    ::closedir(dir);
  }
}

// macOS disks usually ignore letter case and Unicode normalization: two names that differ only
// that way are one file there, and a file cannot share its name with a folder.
void find_case_collisions(const std::vector<FileEntry>& files, std::vector<Problem>& problems) {
  std::map<std::string, std::string> file_by_key;
  std::map<std::string, std::string> folder_by_key;
  for (const FileEntry& file : files) {
    const std::string key = name_key(file.path);
    const auto [it, inserted] = file_by_key.emplace(key, file.path);
    if (!inserted) {
      problems.push_back(
          {file.path, fmt::format("same name as {} on macOS, which ignores case and normalization",
                                  escape_unprintable(it->second))});
    }
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', slash + 1)) {
      folder_by_key.emplace(name_key(file.path.substr(0, slash)), file.path.substr(0, slash));
    }
  }
  for (const auto& [key, path] : file_by_key) {
    const auto folder = folder_by_key.find(key);
    if (folder != folder_by_key.end()) {
      problems.push_back(
          {path,
           fmt::format("same name as the folder {} on macOS, which ignores case and normalization",
                       escape_unprintable(folder->second))});
    }
  }
}

// Writes an index under its own digest, unless that very index is already there.
Result<ChunkIndexRef> save_index(const ChunkIndex& index, const std::string& index_folder) {
  const std::string bytes = write_chunk_index(index);
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  ChunkIndexRef ref{hash.hex_digest(), bytes.size()};
  if (ref.sha256.empty()) return Error{"cannot compute SHA-256"};
  const std::string path = index_folder + "/" + ref.sha256;
  const Result<std::string> existing = read_file(path, bytes.size());
  if (existing.ok() && existing.value() == bytes) return ref;
  // Only the folder itself: a mistyped --out must not bring a tree of folders into being.
  if (::mkdir(index_folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return Error{fmt::format("cannot create {}: {}", escape_unprintable(index_folder),
                             system_error_text(errno))};
  }
  // Read back as a launcher will read it before it takes the name.
  const auto reads_back = [&](const std::string& temp) -> Status {
    const Result<std::string> written = read_file(temp, MAX_CHUNK_INDEX_SIZE);
    if (!written.ok()) return Error{written.error()};
    const Result<ChunkIndex> read = read_chunk_index(written.value(), index.file_size);
    if (read.ok() && read.value() == index) return Status::success();
    return Error{fmt::format("the index written to {} does not read back as written{}{}", temp,
                             read.ok() ? "" : ": ", read.ok() ? "" : read.error())};
  };
  // Served to everyone, whatever the umask.
  if (Status saved = replace_file(path, bytes, 0644, reads_back); !saved.ok()) {
    return Error{fmt::format("cannot write {}: {}", escape_unprintable(path), saved.error())};
  }
  return ref;
}

Result<WrittenIndexes> hash_files(const std::string& folder, std::vector<FileEntry>& files,
                                  const std::optional<std::string>& index_folder) {
  WrittenIndexes written;
  for (FileEntry& file : files) {
    const std::string path = join(folder, file.path);
    const bool make_index = index_folder.has_value() && file.size >= MIN_INDEXED_FILE_SIZE;
    Result<DigestAndIndex> read = digest_and_index_file(path, make_index);
    if (!read.ok()) {
      return Error{fmt::format("cannot read {}: {}", escape_unprintable(path), read.error())};
    }
    if (read->digest.size != file.size) {
      return Error{
          fmt::format("{} changed while it was being read: publish a folder that "
                      "nothing else is writing to",
                      escape_unprintable(path))};
    }
    file.sha256 = std::move(read->digest.sha256);
    file.chunks.reset();
    if (read->index) {
      Result<ChunkIndexRef> saved = save_index(*read->index, *index_folder);
      if (!saved.ok()) return Error{saved.error()};
      written.count += 1;
      written.bytes += saved->size;
      file.chunks = std::move(saved).value();
    } else if (make_index) {
      written.notes.push_back(fmt::format("{} has no chunk index: {}",
                                          escape_unprintable(file.path), read->no_index_reason));
    }
  }
  return written;
}

}  // namespace

Result<std::vector<FileEntry>> list_release_files(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return Error{fmt::format("cannot read {}: {}", folder, system_error_text(errno))};
  }
  if (!S_ISDIR(info.st_mode)) return Error{fmt::format("{} is not a folder", folder)};

  std::vector<FileEntry> files;
  std::vector<Problem> problems;
  walk(folder, files, problems);
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });

  for (const FileEntry& file : files) {
    if (!is_valid_utf8(file.path)) {
      problems.push_back({file.path, "the name is not valid UTF-8"});
    } else if (!is_safe_relative_path(file.path)) {
      problems.push_back({file.path, "the launcher refuses this path"});
    }
  }
  find_case_collisions(files, problems);
  // And the launcher's own rules: whatever a run would refuse is named too, once per entry.
  std::set<std::string> named;
  for (const Problem& problem : problems) named.insert(problem.path);
  find_build_problems(files, [&](BuildProblem&& problem) {
    if (named.insert(problem.path).second) {
      problems.push_back({std::move(problem.path), std::move(problem.reason)});
    }
    return true;
  });

  if (problems.empty()) return files;
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.path < b.path; });
  std::string message = fmt::format(
      "cannot publish {}: the launcher could not install {} of its "
      "entries:",
      folder, problems.size());
  for (const Problem& problem : problems) {
    message += fmt::format("\n  {}: {}", escape_unprintable(problem.path), problem.reason);
  }
  return Error{message};
}

Status check_launch(const std::vector<FileEntry>& files, std::string_view launch) {
  const auto found = std::find_if(files.begin(), files.end(),
                                  [&](const FileEntry& file) { return file.path == launch; });
  if (found == files.end()) {
    return Error{fmt::format(
        "the game program {} is not a file of the release folder (give its path inside the "
        "folder, with \"/\" between folders)",
        escape_unprintable(launch))};
  }
  if (!found->exec) {
    return Error{fmt::format(
        "the game program {} is not executable: set its execute bit (chmod +x), since the "
        "launcher only makes files executable that the manifest marks so",
        escape_unprintable(launch))};
  }
  return Status::success();
}

Status hash_release_files(const std::string& folder, std::vector<FileEntry>& files) {
  const Result<WrittenIndexes> hashed = hash_files(folder, files, std::nullopt);
  if (!hashed.ok()) return Error{hashed.error()};
  return Status::success();
}

Result<WrittenIndexes> hash_and_index_release_files(const std::string& folder,
                                                    std::vector<FileEntry>& files,
                                                    const std::string& index_folder) {
  return hash_files(folder, files, index_folder);
}

Result<std::vector<std::string>> parse_news(std::string_view text) {
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  std::vector<std::string> news;
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Blank lines count too, so an error gives the line's position in the original text.
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line break; the rest is then consumed whole, since npos + 1 would
    // wrap to 0 and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      return Error{fmt::format("line {} is not valid UTF-8", line_number)};
    }
    line = trim_white_space(line);
    // For "a\r\n\nb" the lines are "a", an empty one and "b", and the result holds "a" and "b".
    if (!line.empty()) news.emplace_back(line);
  }
  return news;
}

Status check_output_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Status::success();  // the current folder
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return Error{fmt::format("cannot write {}: the folder {} does not exist",
                               escape_unprintable(path), escape_unprintable(folder))};
    }
    return Error{fmt::format("cannot write {}: {}: {}", escape_unprintable(path),
                             escape_unprintable(folder), system_error_text(errno))};
  }
  if (!S_ISDIR(info.st_mode)) {
    return Error{fmt::format("cannot write {}: {} is not a folder", escape_unprintable(path),
                             escape_unprintable(folder))};
  }
  return Status::success();
}

Status save_manifest(const Manifest& manifest, const std::string& path) {
  const std::string text = write_manifest(manifest);
  // An empty text is how write_manifest reports failure; returning here leaves the file at `path`
  // untouched.
  if (text.empty()) return Error{"cannot write the manifest: a text in it is not valid UTF-8"};
  const auto reads_back = [&](const std::string& temp) -> Status {
    FileSource source(temp);
    const Result<Manifest> read_back = read_manifest(source);
    // Equality is required as well as a successful read, so a field that came back changed also
    // stops the rename.
    if (read_back.ok() && read_back.value() == manifest) return Status::success();
    return Error{fmt::format("the manifest written to {} does not read back as written{}{}", temp,
                             read_back.ok() ? "" : ": ", read_back.ok() ? "" : read_back.error())};
  };
  // A manifest is meant to be served to everyone, whatever the umask.
  if (Status saved = replace_file(path, text, 0644, reads_back); !saved.ok()) {
    return Error{fmt::format("cannot write {}: {}", path, saved.error())};
  }
  return Status::success();
}

}  // namespace ombrel
