// The process id and starting programs (posix_spawn, the child reaped in the background; a
// watched child that says on its own pipe that it started), shared by macOS and Linux.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/platform.h"

extern char** environ;  // NOLINT: the POSIX name; posix_spawn hands it on unchanged

namespace ombrel {

long process_id() {
  return static_cast<long>(getpid());
}

namespace {

// The attributes and file actions of one spawn, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_error_ = posix_spawnattr_init(&attr_);
    actions_error_ = posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    if (actions_error_ == 0) posix_spawn_file_actions_destroy(&actions_);
    if (attr_error_ == 0) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with every signal unblocked and SIGPIPE at its default action: the
  // launcher ignores SIGPIPE, and an ignored signal would otherwise stay ignored across exec.
  int prepare(const char* working_dir) {
    if (attr_error_ != 0) return attr_error_;
    if (actions_error_ != 0) return actions_error_;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    if (int e = posix_spawnattr_setsigdefault(&attr_, &defaults); e != 0) return e;
    if (int e = posix_spawnattr_setsigmask(&attr_, &unblocked); e != 0) return e;
    if (int e = posix_spawnattr_setflags(
            &attr_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
        e != 0) {
      return e;
    }
    // glibc 2.29 and macOS 10.15 have it; CMake refuses systems without it. A failed chdir is
    // then posix_spawn's own error return, as a failed exec is.
    if (working_dir != nullptr) return posix_spawn_file_actions_addchdir_np(&actions_, working_dir);
    return 0;
  }

  // `from` becomes the child's descriptor `to`; `from` must differ from `to`.
  int hand_over(int from, int to) {
    if (actions_error_ != 0) return actions_error_;
    return posix_spawn_file_actions_adddup2(&actions_, from, to);
  }

  [[nodiscard]] const posix_spawnattr_t* attr() const { return &attr_; }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  int attr_error_ = 0;
  int actions_error_ = 0;
};

// The launcher never waits for what it starts, but a child that ends before the launcher does
// stays a zombie until someone collects it. A thread that waits for exactly this one child
// collects it without touching the process-wide SIGCHLD disposition (which the started program
// would inherit, and which would break every other waitpid in the process). It owns nothing but
// the pid, so ending the process while it still waits is harmless.
void reap_in_background(pid_t child) {
  try {
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child still runs; at worst it is collected when we exit.
  }
}

std::vector<char*> argument_vector(const std::string& program,
                                   const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Both ends close-on-exec, so no other program started meanwhile inherits them.
int make_pipe(int ends[2]) {
#if defined(__APPLE__)
  if (::pipe(ends) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int e = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      return e;
    }
  }
  return 0;
#else
  return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
#endif
}

}  // namespace

Result<WatchedProcess> start_watched_process(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& working_dir, int child_fd,
                                             const std::string& fd_variable) {
  int ends[2] = {-1, -1};
  if (int e = make_pipe(ends); e != 0) return Error{system_error_text(e)};
  UniqueFd reading(ends[0]);
  UniqueFd pipe_writing(ends[1]);
  // Above `child_fd`, so that the hand-over is a real dup2, which clears close-on-exec.
  UniqueFd writing(::fcntl(pipe_writing.get(), F_DUPFD_CLOEXEC, child_fd + 1));
  if (!writing.valid()) return Error{system_error_text(errno)};
  (void)pipe_writing.close();

  const std::string assignment = fd_variable + "=" + std::to_string(child_fd);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > fd_variable.size() && text.starts_with(fd_variable) &&
        text[fd_variable.size()] == '=') {
      continue;
    }
    env.push_back(*entry);
  }
  env.push_back(const_cast<char*>(assignment.c_str()));
  env.push_back(nullptr);

  std::vector<char*> argv = argument_vector(program, args);
  SpawnSetup setup;
  if (int e = setup.prepare(working_dir.empty() ? nullptr : working_dir.c_str()); e != 0) {
    return Error{system_error_text(e)};
  }
  if (int e = setup.hand_over(writing.get(), child_fd); e != 0) return Error{system_error_text(e)};
  pid_t child = 0;
  if (int e = posix_spawn(&child, program.c_str(), setup.actions(), setup.attr(), argv.data(),
                          env.data());
      e != 0) {
    return Error{system_error_text(e)};
  }
  // From here only the child holds the writing end: its end of the pipe is its own word.
  return WatchedProcess{static_cast<long>(child), std::move(reading)};
}

ProcessEnd stop_watched_process(long pid) {
  const auto child = static_cast<pid_t>(pid);
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(child, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) {
    (void)::kill(child, SIGKILL);  // not yet collected, so the id is still this child's
    do {
      done = ::waitpid(child, &status, 0);
    } while (done < 0 && errno == EINTR);
  }
  if (done == child && WIFEXITED(status)) return ProcessEnd{true, WEXITSTATUS(status)};
  if (done == child && WIFSIGNALED(status)) return ProcessEnd{false, WTERMSIG(status)};
  return ProcessEnd{false, SIGKILL};
}

void leave_watched_process(long pid) {
  reap_in_background(static_cast<pid_t>(pid));
}

Status start_process(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_dir) {
  std::vector<char*> argv = argument_vector(program, args);
  SpawnSetup setup;
  if (int e = setup.prepare(working_dir.empty() ? nullptr : working_dir.c_str()); e != 0) {
    return Error{system_error_text(e)};
  }
  // posix_spawn, not a fork: nothing runs in a copy of a process whose GUI toolkit and worker
  // threads hold locks. glibc (since 2.24) and macOS report a failed chdir or exec as the return
  // value, so no error pipe is needed.
  pid_t child = 0;
  if (int e =
          posix_spawn(&child, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
      e != 0) {
    return Error{system_error_text(e)};
  }
  reap_in_background(child);
  return Status::success();
}

}  // namespace ombrel
