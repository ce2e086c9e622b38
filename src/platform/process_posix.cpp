// Process start and system errors, shared by every POSIX system.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace ombrel {

long process_id() {
  return static_cast<long>(getpid());
}

namespace {

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(int report_fd, const char* program, char* const argv[],
                             const char* working_dir) {
  signal(SIGPIPE, SIG_DFL);  // we ignore it; the started program must not inherit that
  int failure = 0;
  if (working_dir != nullptr && chdir(working_dir) != 0) {
    failure = errno;
  } else {
    execv(program, argv);
    failure = errno;
  }
  ssize_t ignored = write(report_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

}  // namespace

Status start_process(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_dir) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* dir = working_dir.empty() ? nullptr : working_dir.c_str();

  int fds[2];
  if (pipe(fds) != 0) return Error{system_error_text(errno)};
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);

  // Double fork: the program is re-parented at once, so no zombie and no handle stays with us.
  const pid_t middle = fork();
  if (middle < 0) {
    const int e = errno;
    close(fds[0]);
    close(fds[1]);
    return Error{system_error_text(e)};
  }
  if (middle == 0) {
    close(fds[0]);
    const pid_t child = fork();
    if (child < 0) {
      int e = errno;
      ssize_t ignored = write(fds[1], &e, sizeof e);
      (void)ignored;
      _exit(127);
    }
    if (child == 0) exec_child(fds[1], program.c_str(), argv.data(), dir);
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = read(fds[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) return Error{system_error_text(child_error)};
  return Status::success();
}

}  // namespace ombrel
