/*
 * Wraps the system's folder, metadata, mode, rename and unlink calls for the update code. Failures
 * that a caller must handle come back as a Status with the system's text, while the rest are
 * dropped or become a plain value such as false or 0.
 */
#include "update/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace ombrel {

namespace {

Status make_one_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return Status::success();
  // Saved at once, because the stat inside is_directory may overwrite errno.
  const int error = errno;
  // Another process may create the folder between the caller's check and mkdir; that counts as
  // success.
  if (error == EEXIST && is_directory(path)) return Status::success();
  return Error{system_error_text(error == EEXIST ? ENOTDIR : error)};
}

}  // namespace

Status create_folders(const std::string& path) {
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty() || is_directory(target)) return Status::success();
  // Each prefix ending before a "/" is a parent; the root and repeated separators are skipped.
  for (std::size_t slash = target.find('/', 1); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    // For "/a//b/" the trimmed target is "/a//b": the slash at 2 gives "/a", the one at 3 is
    // skipped, and the final call makes the whole path.
    if (target[slash - 1] == '/') continue;
    const std::string prefix = target.substr(0, slash);
    if (is_directory(prefix)) continue;
    if (Status made = make_one_folder(prefix); !made.ok()) return made;
  }
  return make_one_folder(target);
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::uint64_t modified_seconds(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return modified_seconds(info);
}

std::uint64_t modified_seconds(const struct stat& info) {
  // A negative time would wrap to a huge value in the cast.
  return info.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(info.st_mtime);
}

void make_executable(const std::string& path) {
  (void)::chmod(path.c_str(), 0755);
}

Status move_into_place(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return Status::success();
  return Error{system_error_text(errno)};
}

void remove_file(const std::string& path) {
  (void)::unlink(path.c_str());
}

}  // namespace ombrel
