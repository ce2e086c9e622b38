#pragma once
// The few operating-system services that differ between macOS and the POSIX systems we build on.

#include <cstdint>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/result.h"
#include "common/system_error.h"

namespace ombrel {

// The running program's own path as the system reports it (not resolved further).
[[nodiscard]] Result<std::string> executable_path();

// The per-user temporary directory: TMPDIR, else what the system reports, else "/tmp".
[[nodiscard]] std::string user_temp_dir();

[[nodiscard]] long process_id();

// Asks the file system to set aside `size` bytes for the file open at `fd` without changing its
// length, so a large download is laid out at once rather than as it is written. Only a hint:
// a file system that cannot do it is left as it is.
void reserve_file_space(int fd, std::uint64_t size);

// Gives back whatever reserve_file_space set aside past the end of the file open at `fd`: a
// download that ends short of its size, failed or not, keeps only the bytes it wrote.
void release_unused_space(int fd);

// Creates `to_path` fresh (whatever stands at the name is removed first, no link is followed)
// sharing the blocks of the file open at `from_fd`, copy-on-write, so a file of gigabytes costs
// no copy and no space. Fails where the file system cannot (EOPNOTSUPP, EXDEV, EINVAL, ...),
// leaving nothing at `to_path`: the caller copies instead.
[[nodiscard]] Status clone_file(int from_fd, const std::string& to_path);

// Starts `program` directly (never through a shell) with `args` after it, in `working_dir`
// (empty: the current one), inheriting environment and standard streams. Does not wait and
// keeps no handle; a failure to start (exec included) is reported.
[[nodiscard]] Status start_process(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& working_dir);

// A started program that was handed the writing end of a pipe of its own, and that its starter
// answers for until it leaves or stops it (the process id stays valid until then).
struct WatchedProcess {
  long pid = -1;
  UniqueFd report;  // the pipe's reading end
};

// Starts `program` as start_process does, and hands it the writing end of a new pipe as its
// descriptor `child_fd`, named by the environment variable `fd_variable`. Nothing else holds
// that end, so only the program (and what it starts) can write to `report`.
[[nodiscard]] Result<WatchedProcess> start_watched_process(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const std::string& working_dir,
                                                           int child_fd,
                                                           const std::string& fd_variable);

// How a watched process ended.
struct ProcessEnd {
  bool exited = false;  // otherwise ended by a signal
  int code = 0;         // the exit status, or the signal's number
};

// Ends the watched process if it still runs (SIGKILL) and collects it.
[[nodiscard]] ProcessEnd stop_watched_process(long pid);

// Lets the watched process run on; it is collected in the background when it ends.
void leave_watched_process(long pid);

}  // namespace ombrel
