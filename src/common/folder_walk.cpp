/*
 * Walks a folder tree depth first with an explicit stack instead of recursion, keeping one
 * descriptor open for the current folder between steps. Children are opened by name relative to
 * that descriptor, and the way back up goes through "..", checked against the identity stored in
 * the parent's frame. Entries that are not folders go to the visitor's entry callback; a folder is
 * reported through folder_done after its contents, and the root is not reported. The first error,
 * from the system or the visitor, ends the walk.
 */
#include "common/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/system_error.h"

namespace ombrel {

namespace {

Error system_error(int error_number) {
  return Error{system_error_text(error_number)};
}

int open_child_folder(int parent, const char* name) {
  int fd = -1;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder being walked: who it is (to find it again from a child), the names still to visit.
struct Frame {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;               // in its parent
  std::size_t relative_size = 0;  // of the relative path of its parent
  std::vector<std::string> pending;
};

// The names in the open folder `fd`, read through a descriptor of their own.
Result<std::vector<std::string>> names_in(int fd) {
  // closedir() closes the descriptor given to fdopendir(), so a duplicate is handed over and the
  // caller's stays open.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return system_error(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return system_error(error);
  }
  std::vector<std::string> names;
  // readdir() returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return system_error(error);
  return names;
}

// Opens the folder `fd` is in and makes sure it is `expected` still.
Result<UniqueFd> open_parent(int fd, const Frame& expected) {
  UniqueFd parent(open_child_folder(fd, ".."));
  if (!parent.valid()) return system_error(errno);
  struct stat info {};
  if (::fstat(parent.get(), &info) != 0) return system_error(errno);
  // Device and inode together identify a folder. If the child was moved elsewhere, ".." leads to
  // another folder, and going on would apply the remaining names there.
  if (info.st_dev != expected.device || info.st_ino != expected.inode) {
    return Error{"a folder was moved while it was walked"};
  }
  return parent;
}

// A frame for the open folder `fd`, its names read.
Result<Frame> enter(int fd, std::string name, std::size_t relative_size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_error(errno);
  Result<std::vector<std::string>> names = names_in(fd);
  if (!names.ok()) return Error{names.error()};
  return Frame{info.st_dev, info.st_ino, std::move(name), relative_size, std::move(names).value()};
}

}  // namespace

Status walk_folder_tree(const std::string& root, const FolderWalkVisitor& visitor) {
  UniqueFd current(open_child_folder(AT_FDCWD, root.c_str()));
  if (!current.valid()) return system_error(errno);
  std::string relative;
  std::vector<Frame> stack;
  {
    Result<Frame> top = enter(current.get(), {}, 0);
    if (!top.ok()) return Error{top.error()};
    stack.push_back(std::move(top).value());
  }
  while (true) {
    Frame& frame = stack.back();
    if (frame.pending.empty()) {
      if (stack.size() == 1) return Status::success();
      Result<UniqueFd> parent = open_parent(current.get(), stack[stack.size() - 2]);
      if (!parent.ok()) return Error{parent.error()};
      current = std::move(parent).value();
      // The name and size are taken out before pop_back() destroys the frame they live in.
      const std::string name = std::move(frame.name);
      const std::size_t parent_size = frame.relative_size;
      stack.pop_back();
      if (visitor.folder_done) {
        // The descriptor is already the parent's, while the relative path still names the finished
        // folder, so the callback can act on it by name.
        if (Status done = visitor.folder_done(current.get(), name, relative); !done.ok()) {
          return done;
        }
      }
      // Leaving "a/b" cuts the path to the stored size 1, which gives "a".
      relative.resize(parent_size);
      continue;
    }
    std::string name = std::move(frame.pending.back());
    frame.pending.pop_back();
    const std::size_t parent_size = relative.size();
    if (!relative.empty()) relative.push_back('/');
    relative += name;

    struct stat info {};
    // Links are not followed, so a link to a folder goes to the entry callback and is not
    // descended into.
    if (::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return system_error(errno);
      relative.resize(parent_size);  // gone since the folder was read
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      if (Status visited = visitor.entry(current.get(), name, relative, info); !visited.ok()) {
        return visited;
      }
      relative.resize(parent_size);
      continue;
    }
    UniqueFd child(open_child_folder(current.get(), name.c_str()));
    if (!child.valid()) return system_error(errno);
    Result<Frame> entered = enter(child.get(), std::move(name), parent_size);
    if (!entered.ok()) return Error{entered.error()};
    // This may reallocate the stack, so the frame reference must not be used afterwards. The
    // relative path keeps the child's name until its frame is popped.
    stack.push_back(std::move(entered).value());
    current = std::move(child);
  }
}

}  // namespace ombrel
