// Starting a program: arguments and working folder reach it, failures come back as errors, the
// child starts with default signals, and a child that ends is not left as a zombie.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

// A shell script as the started program; it reports through the inherited descriptor whose
// number is its first argument.
std::string write_script(const test::TempDir& dir, const std::string& name,
                         const std::string& body) {
  const std::string path = dir / name;
  std::ofstream(path) << "#!/bin/sh\nout=/dev/fd/$1\nshift\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

struct Started {
  Status status;
  std::string output;  // everything the child wrote before it closed the descriptor
};

// Starts the program with a pipe's write end as its first argument and reads until every writer
// has closed it: the child on exit, or nobody when the start failed.
Started start_and_collect(const std::string& program, std::vector<std::string> args,
                          const std::string& working_dir) {
  int fds[2];
  if (::pipe(fds) != 0) return {Error{"pipe failed"}, {}};
  args.insert(args.begin(), std::to_string(fds[1]));
  Started started{start_process(program, args, working_dir), {}};
  ::close(fds[1]);
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    started.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  return started;
}

TEST(StartProcess, ArgumentsAndWorkingFolderReachTheProgram) {
  const test::TempDir dir;
  ::mkdir((dir / "game").c_str(), 0755);
  const std::string program =
      write_script(dir, "show", "pwd > $out\nfor a in \"$@\"; do echo \"[$a]\" >> $out; done\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string working_dir;
    std::string expected;
  } rows[] = {
      {"no arguments, given folder", {}, dir / "game", dir / "game" + "\n"},
      {"arguments kept whole, never split by a shell",
       {"--rendering-driver", "two words", "$HOME;*"},
       dir.path(),
       dir.path() + "\n[--rendering-driver]\n[two words]\n[$HOME;*]\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Started started = start_and_collect(program, row.args, row.working_dir);
    ASSERT_TRUE(started.status.ok()) << started.status.error();
    EXPECT_EQ(started.output, row.expected);
  }
}

TEST(StartProcess, FailuresToStartAreErrors) {
  const test::TempDir dir;
  const std::string program = write_script(dir, "ok", "echo started > $out\n");
  std::ofstream(dir / "garbage") << "not a program\n";
  ::chmod((dir / "garbage").c_str(), 0755);
  const struct {
    const char* name;
    std::string program;
    std::string working_dir;
    std::string error;
  } rows[] = {
      {"missing program", dir / "missing", "", "No such file or directory"},
      {"missing working folder", program, dir / "gone", "No such file or directory"},
      {"working folder is a file", program, dir / "ok", "Not a directory"},
      {"not an executable format", dir / "garbage", "", "Exec format error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Started started = start_and_collect(row.program, {}, row.working_dir);
    ASSERT_FALSE(started.status.ok());
    EXPECT_EQ(started.status.error(), row.error);
    EXPECT_EQ(started.output, "");  // nothing of the program ran
  }
}

// The launcher ignores SIGPIPE and the calling thread may block signals; neither may reach the
// game, where a write to a closed pipe must end it as usual.
TEST(StartProcess, ChildStartsWithDefaultSignals) {
  if (::access("/proc/self/status", R_OK) != 0) {
    GTEST_SKIP() << "reads the child's signal masks from /proc, which this system does not have";
  }
  const test::TempDir dir;
  const std::string program =
      // grep reads its own status: a shell waiting for a child blocks signals of its own.
      write_script(dir, "signals", "exec grep -E '^Sig(Ign|Blk):' /proc/self/status > $out\n");

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t previous_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previous_mask), 0);

  const Started started = start_and_collect(program, {}, "");

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(started.status.ok()) << started.status.error();

  std::istringstream lines(started.output);
  std::string label;
  std::string mask;
  int seen = 0;
  while (lines >> label >> mask) {
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    const int signal = label == "SigIgn:" ? SIGPIPE : SIGUSR1;
    EXPECT_EQ(bits & (1ULL << (signal - 1)), 0u) << label << " " << mask;
    ++seen;
  }
  EXPECT_EQ(seen, 2) << started.output;
}

TEST(StartProcess, EndedChildIsCollected) {
  const test::TempDir dir;
  const std::string program = write_script(dir, "pid", "echo $$ > $out\n");
  const Started started = start_and_collect(program, {}, "");
  ASSERT_TRUE(started.status.ok()) << started.status.error();
  const pid_t child = static_cast<pid_t>(std::stol(started.output));

  // A zombie still answers signal 0; only once collected is the pid gone. There is no event to
  // wait on for another thread's waitpid, so look again until a generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::kill(child, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(::kill(child, 0), -1) << "pid " << child << " is still there (a zombie)";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace ombrel
