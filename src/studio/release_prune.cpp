#include "studio/release_prune.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "chunks/chunk_index.h"
#include "common/file_source.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "release/release_check.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr std::string_view CHUNKS_FOLDER = "chunks";
// What publish names the launcher builds it puts beside the manifest.
constexpr std::string_view LAUNCHER_BUILD_PREFIX = "OmbrelLauncher-";

bool is_launcher_build_name(std::string_view path) {
  return path.starts_with(LAUNCHER_BUILD_PREFIX) && path.find('/') == std::string_view::npos;
}

// The folders looked at: each build's store (checked as a plain relative folder when its manifest
// is read) or, without one, its platform's folder, and the indexes'.
std::set<std::string> looked_at_folders(const std::vector<Manifest>& manifests) {
  std::set<std::string> folders{std::string(CHUNKS_FOLDER)};
  for (const Manifest& manifest : manifests) {
    for (const auto& [platform, build] : manifest.platforms) {
      // A platform's folder serves only builds without a store; what else it holds is not ours
      // to judge.
      if (build.store) {
        folders.insert(build.store->substr(0, build.store->size() - 1));
      } else {
        folders.insert(platform);
      }
    }
  }
  return folders;
}

bool inside_one_of(const std::set<std::string>& folders, std::string_view path) {
  return std::any_of(folders.begin(), folders.end(), [path](const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
  });
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Every entry but folders below `relative` (a folder inside `root`), links not followed.
Status walk(const std::string& root, const std::string& relative,
            std::vector<UnneededFile>& found) {
  const std::string folder = join_path(root, relative);
  const std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) {
    if (errno == ENOENT) return Status::success();  // nothing published for it here
    return Error{fmt::format("cannot read {}: {}", folder, system_error_text(errno))};
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return Error{fmt::format("cannot read {}: {}", folder, system_error_text(errno))};
      }
      return Status::success();
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative + "/" + std::string(name);
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return Error{
          fmt::format("cannot read {}: {}", join_path(root, path), system_error_text(errno))};
    }
    if (S_ISDIR(info.st_mode)) {
      if (Status inner = walk(root, path, found); !inner.ok()) return inner;
    } else {
      found.push_back({path, S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0});
    }
  }
}

// The launcher builds at the top of `root`: only those, since the rest of it (the manifest, its
// signature, a studio's own files) is not ours to judge.
Status list_launcher_builds(const std::string& root, std::vector<UnneededFile>& found) {
  const std::unique_ptr<DIR, DirClose> dir(::opendir(root.c_str()));
  if (!dir) return Error{fmt::format("cannot read {}: {}", root, system_error_text(errno))};
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return Error{fmt::format("cannot read {}: {}", root, system_error_text(errno))};
      }
      return Status::success();
    }
    const std::string_view name = entry->d_name;
    if (!is_launcher_build_name(name)) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return Error{fmt::format("cannot read {}: {}", join_path(root, std::string(name)),
                               system_error_text(errno))};
    }
    if (S_ISDIR(info.st_mode)) continue;  // not a build publish wrote
    found.push_back(
        {std::string(name), S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0});
  }
}

}  // namespace

std::set<std::string> needed_release_paths(const std::vector<Manifest>& manifests) {
  std::set<std::string> needed;
  for (const Manifest& manifest : manifests) {
    for (const auto& [platform, build] : manifest.platforms) {
      for (const FileEntry& entry : build.files) {
        if (build.store) {
          needed.insert(*build.store + ascii_lower(entry.sha256));
        } else {
          // A server maps "a//b" and "a/./b" onto the file a/b.
          needed.insert(platform + "/" + normalized_path(entry.path));
        }
        if (entry.chunks) needed.insert(chunk_index_path(entry.chunks->sha256));
      }
      if (build.launcher && build.launcher->url.rfind("http", 0) != 0) {
        const std::string& url = build.launcher->url;
        needed.insert(normalized_path(std::string_view(url).substr(0, url.find('?'))));
      }
    }
  }
  return needed;
}

Result<PruneSurvey> survey_release_folder(const std::string& release_folder,
                                          const std::vector<Manifest>& manifests) {
  struct stat info {};
  if (::stat(release_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Error{fmt::format("{} is not a folder", release_folder)};
  }
  const std::set<std::string> folders = looked_at_folders(manifests);
  std::vector<UnneededFile> present;
  for (const Manifest& manifest : manifests) {
    for (const auto& [platform, build] : manifest.platforms) {
      // A platform's name becomes a folder to empty: it must stay inside the release folder.
      if (platform.empty() || platform == "." || platform == ".." ||
          platform.find('/') != std::string::npos) {
        return Error{fmt::format("a manifest names the platform \"{}\", which is not a folder name",
                                 escape_unprintable(platform))};
      }
    }
  }
  for (const std::string& folder : folders) {
    if (Status walked = walk(release_folder, folder, present); !walked.ok()) {
      return Error{walked.error()};
    }
  }
  if (Status listed = list_launcher_builds(release_folder, present); !listed.ok()) {
    return Error{listed.error()};
  }
  const std::set<std::string> needed = needed_release_paths(manifests);
  PruneSurvey survey;
  std::set<std::string> held;
  for (UnneededFile& file : present) {
    held.insert(file.path);
    if (needed.contains(file.path)) continue;
    survey.unneeded_bytes += file.size;
    survey.unneeded.push_back(std::move(file));
  }
  std::sort(survey.unneeded.begin(), survey.unneeded.end(),
            [](const UnneededFile& a, const UnneededFile& b) { return a.path < b.path; });
  for (const std::string& path : needed) {
    if ((inside_one_of(folders, path) || is_launcher_build_name(path)) && !held.contains(path)) {
      survey.missing.push_back(path);
    }
  }
  return survey;
}

Status remove_unneeded(const std::string& release_folder, const std::vector<UnneededFile>& files) {
  for (const UnneededFile& file : files) {
    const std::string path = join_path(release_folder, file.path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Error{fmt::format("cannot remove {}: {}", path, system_error_text(errno))};
    }
    // The folders it leaves empty, up to the looked-at folder, which stays.
    std::string folder = parent_path(file.path);
    while (folder.find('/') != std::string::npos &&
           ::rmdir(join_path(release_folder, folder).c_str()) == 0) {
      folder = parent_path(folder);
    }
  }
  return Status::success();
}

Result<Manifest> read_manifest_file(const std::string& path) {
  FileSource source(path);
  Result<Manifest> manifest = read_manifest(source);
  if (!manifest.ok()) return Error{fmt::format("cannot read {}: {}", path, manifest.error())};
  return manifest;
}

}  // namespace ombrel
