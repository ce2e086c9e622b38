#include "common/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "common/system_error.h"

namespace ombrel {

namespace {

Error system_error(int error_number) {
  return Error{system_error_text(error_number)};
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status make_one_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return Status::success();
  const int error = errno;
  if (error != EEXIST) return system_error(error);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? Status::success() : system_error(ENOTDIR);
  }
  // A link that leads round in a circle is named as such, not as "not a directory".
  return system_error(errno == ELOOP ? ELOOP : ENOTDIR);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Status UniqueFd::close() {
  if (fd_ < 0) return Status::success();
  // No retry on EINTR: the descriptor is gone either way.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return system_error(errno);
  return Status::success();
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // A short write drops only what was accepted: if 100 of 300 bytes went out, the next round
    // starts at byte 100.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return Status::success();
}

Result<UniqueFd> open_regular_file(const std::string& path) {
  return open_regular_file_at(AT_FDCWD, path);
}

UniqueFd open_folder(const std::string& path) {
  // An empty path means the current folder, which open() itself would refuse with ENOENT.
  return UniqueFd(open_retrying(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY));
}

Result<UniqueFd> open_regular_file_at(int folder, const std::string& name) {
  int raw = -1;
  do {
    raw = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  UniqueFd fd(raw);
  if (!fd.valid()) {
    // A link at the name is refused like any other thing that is not the file itself.
    if (errno == ELOOP) return Error{"not a regular file"};
    return system_error(errno);
  }
  struct stat info {};
  // The type is read from the descriptor, not from the name, so it describes the very object that
  // will be read even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file"};
  // Regular files never block; reads go back to the usual blocking form.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string> read_file(const std::string& path, std::size_t max_size) {
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) return Error{opened.error()};
  const int fd = opened.value().get();
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error(errno);
    if (got == 0) return text;
    // Tested before appending, so the text never grows past the limit while the file is read. With
    // a limit of 10, a file of 10 bytes is returned and one of 11 fails.
    if (text.size() + static_cast<std::size_t>(got) > max_size) return Error{"file too large"};
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<UniqueFd> open_for_writing(const std::string& path) {
  UniqueFd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (!fd.valid()) return system_error(errno);
  return fd;
}

Result<UniqueFd> create_fresh_file(const std::string& path, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error(errno);
  // O_EXCL makes this fail if something takes the name again after the unlink, rather than opening
  // it.
  UniqueFd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (!fd.valid()) return system_error(errno);
  return fd;
}

Status replace_file(const std::string& path, std::string_view content, mode_t mode,
                    const std::function<Status(const std::string&)>& check) {
  return replace_file_streamed(
      path, [content](const ContentSink& sink) { return sink(content); }, mode, check);
}

Status replace_file_streamed(const std::string& path,
                             const std::function<Status(const ContentSink&)>& produce, mode_t mode,
                             const std::function<Status(const std::string&)>& check,
                             Durability durability) {
  // Unique to this process and thread, so two writers never mix their bytes.
  const std::size_t thread_tag = std::hash<std::thread::id>{}(std::this_thread::get_id());
  // The temporary name extends the target's own path, so both are in the same folder and the
  // rename need not cross file systems.
  const std::string temporary = path + "." + std::to_string(::getpid()) + "-" +
                                std::to_string(thread_tag % 1000000007U) + ".tmp";
  Result<UniqueFd> created = create_fresh_file(temporary);
  if (!created.ok()) return Error{created.error()};
  UniqueFd& fd = created.value();
  Status done = produce([&fd](std::string_view piece) { return write_all(fd.get(), piece); });
  // fchmod is not subject to the umask, unlike a mode given to open(). It comes before the flush
  // and the rename, so the file never appears at its final name with other permissions.
  if (done.ok() && mode != 0 && ::fchmod(fd.get(), mode) != 0) done = system_error(errno);
  if (done.ok() && durability == Durability::Flushed) done = flush_to_disk(fd.get());
  // The close happens even after a failure, but its error counts only if nothing failed earlier.
  if (Status closed = fd.close(); done.ok()) done = closed;
  if (done.ok() && check) done = check(temporary);
  if (done.ok()) done = move_into_place(temporary, path);
  // Also reached when the rename itself failed, so a replacement that reports failure does not
  // keep its temporary.
  if (!done.ok()) remove_file(temporary);
  return done;
}

Status create_folders(const std::string& path) {
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty() || is_directory(target)) return Status::success();
  // A failure leaves nothing behind: the folders made so far go again, deepest first (rmdir
  // removes only empty ones, so nothing another process put there meanwhile is lost).
  std::vector<std::string> made_here;
  const auto make = [&made_here](const std::string& folder) {
    const bool existed = is_directory(folder);
    Status made = make_one_folder(folder);
    if (made.ok() && !existed) made_here.push_back(folder);
    return made;
  };
  // Each prefix ending before a "/" is a parent; the root and repeated separators are skipped.
  Status made = Status::success();
  for (std::size_t slash = target.find('/', 1); slash != std::string::npos && made.ok();
       slash = target.find('/', slash + 1)) {
    if (target[slash - 1] == '/') continue;
    const std::string prefix = target.substr(0, slash);
    if (is_directory(prefix)) continue;
    made = make(prefix);
  }
  if (made.ok()) made = make(target);
  if (!made.ok()) {
    for (auto it = made_here.rbegin(); it != made_here.rend(); ++it) (void)::rmdir(it->c_str());
  }
  return made;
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
  // A negative time would wrap to a huge unsigned value and look like the far future.
  return info.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(info.st_mtime);
}

void make_executable(const std::string& path) {
  (void)::chmod(path.c_str(), 0755);
}

Status move_into_place(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return Status::success();
  return system_error(errno);
}

void remove_file(const std::string& path) {
  (void)::unlink(path.c_str());
}

}  // namespace ombrel
