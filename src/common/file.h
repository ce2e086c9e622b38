#pragma once
// File work on POSIX descriptors, with the system's own error texts: the one place that opens,
// writes, replaces and creates, so every caller gets the same care (EINTR, short writes,
// links not followed where that matters, fsync before a rename).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ombrel {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now; a late write error (a full disk on some file systems) shows up here.
  [[nodiscard]] Status close();

 private:
  int fd_ = -1;
};

// Writes all of `data`, retrying short writes and interruptions.
[[nodiscard]] Status write_all(int fd, std::string_view data);

// Reads the whole file; fails when it is larger than `max_size` bytes or is not a regular file.
[[nodiscard]] Result<std::string> read_file(const std::string& path, std::size_t max_size);

// Opens a regular file for reading without following a link at its name and without blocking
// on a FIFO or a device; anything else there is refused with "not a regular file".
[[nodiscard]] Result<UniqueFd> open_regular_file(const std::string& path);

// The file at `path` opened for writing, created or truncated, following links: for outputs the
// user names (a pipe or a link is what the user chose).
[[nodiscard]] Result<UniqueFd> open_for_writing(const std::string& path);

// The same for `name` inside the open folder `folder`.
[[nodiscard]] Result<UniqueFd> open_regular_file_at(int folder, const std::string& name);

// A folder opened for the *at calls; invalid when it cannot be opened.
[[nodiscard]] UniqueFd open_folder(const std::string& path);

// A new, empty file at `path` for writing: whatever stood at that name (a file, a planted link)
// is removed first, and the file is created exclusively, so no write goes through a link.
[[nodiscard]] Result<UniqueFd> create_fresh_file(const std::string& path, mode_t mode = 0666);

// Replaces the file at `path` with `content` in one step: written and flushed beside it, then
// renamed over it, so a crash or a full disk leaves either the old file or the new one. A hard
// link to the old file keeps the old bytes. `check`, when given, sees the written temporary file
// before it takes the name and can refuse it. `mode` (when not 0) is set regardless of the umask.
[[nodiscard]] Status replace_file(const std::string& path, std::string_view content,
                                  mode_t mode = 0,
                                  const std::function<Status(const std::string&)>& check = {});

// Receives a file's content in pieces, in order.
using ContentSink = std::function<Status(std::string_view piece)>;

// Whether a replacement waits for the disk. Unflushed skips the wait, and after a power cut may
// leave an empty or torn file instead of the old or the new one: only for files that merely
// save work, such as a cache that is checked when read.
// Makes the bytes written to `fd` durable. fsync on macOS only reaches the drive's own cache,
// so there F_FULLFSYNC is asked for (fsync where a file system refuses it). Defined once per
// platform, in src/platform/.
[[nodiscard]] Status flush_to_disk(int fd);

enum class Durability : std::uint8_t { Flushed, Unflushed };

// replace_file with the content produced in pieces by `produce`, written as they come.
[[nodiscard]] Status replace_file_streamed(
    const std::string& path, const std::function<Status(const ContentSink&)>& produce,
    mode_t mode = 0, const std::function<Status(const std::string&)>& check = {},
    Durability durability = Durability::Flushed);

// Creates a folder and every missing parent (mode 0777, the umask applies).
[[nodiscard]] Status create_folders(const std::string& path);

// Whether `path` is a folder, following links.
[[nodiscard]] bool is_directory(const std::string& path);

// Modification time in whole seconds since the Unix epoch; 0 when unknown or before 1970.
[[nodiscard]] std::uint64_t modified_seconds(const std::string& path);
// The same from metadata already read, so a check needs one stat per file.
[[nodiscard]] std::uint64_t modified_seconds(const struct stat& info);

// Permission bits 0755; a failure is ignored.
void make_executable(const std::string& path);

// Moves `from` onto `to`, replacing a file there in one step, so the old file stays whole until
// the new one is in place.
[[nodiscard]] Status move_into_place(const std::string& from, const std::string& to);

// Removes a file; a failure (also a missing file) is ignored.
void remove_file(const std::string& path);

}  // namespace ombrel
