#include "ui/folder_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "common/product.h"
#include "platform/platform.h"
#include "text/byte_size.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

// The nearest of `path` and its ancestors that exists as a directory (links followed).
std::optional<std::string> nearest_existing_directory(const std::string& path) {
  std::string current = path;
  while (true) {
    if (is_directory(current)) return current;
    std::string parent = parent_path(current);
    if (parent.empty() || parent == current) return std::nullopt;
    current = std::move(parent);
  }
}

bool can_write_in(const std::string& folder) {
  const std::string probe = join_path(folder, fmt::format(".ombrel_write_test_{}", process_id()));
  // No following a link planted under the probe's name: it would truncate the link's target.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  (void)::unlink(probe.c_str());
  return true;
}

bool has_entries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::optional<std::uint64_t> free_space(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace

FolderCheck check_folder(const std::string& text) {
  FolderCheck check;
  check.tested_text = text;
  const std::string path(trim_white_space(text));
  if (path.empty() || path.front() != '/') {
    check.error = fmt::format("Enter a full folder path, for example D:\\Games\\{}.", PRODUCT_NAME);
    return check;
  }
  if (!is_valid_utf8(path)) {
    check.error =
        "This folder's name has characters the launcher cannot record. Choose another "
        "folder.";
    return check;
  }
  const std::optional<std::string> existing = nearest_existing_directory(path);
  if (!existing) {
    check.error = "That drive is not available. Choose another folder.";
    return check;
  }
  if (!can_write_in(*existing)) {
    check.error = fmt::format(
        "You can't write to {}. Choose a folder you own, for example on another drive.", *existing);
    return check;
  }
  if (has_entries(path)) {
    check.warning = "This folder is not empty: the game's files will be added to it.";
  }
  check.free_bytes = free_space(*existing);
  return check;
}

std::vector<FolderMessage> folder_messages(const FolderCheck& check, std::uint64_t required_bytes) {
  if (check.error) return {{*check.error, MessageTone::Error}};
  std::vector<FolderMessage> lines;
  if (check.free_bytes) {
    lines.push_back({fmt::format("Needs {}  ·  {} free on this drive",
                                 size_text(required_bytes, SizeUnits::UpToGigabytes),
                                 size_text(*check.free_bytes, SizeUnits::UpToGigabytes)),
                     MessageTone::Muted});
  } else {
    lines.push_back({fmt::format("Needs {}", size_text(required_bytes, SizeUnits::UpToGigabytes)),
                     MessageTone::Muted});
  }
  if (check.warning) lines.push_back({*check.warning, MessageTone::Warning});
  return lines;
}

}  // namespace ombrel
