// The process id and starting programs (posix_spawn, the child reaped in the background), shared
// by macOS and Linux.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

Status start_process(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_dir) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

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
