// The started launcher's side of the start-up word: it goes only to the writing end of a pipe
// named by the variable, and the variable is gone before anything else can be started.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "startup/launcher_start.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

// Lends descriptor LAUNCHER_STARTED_FD to the test, giving back whatever stood there.
class BorrowedDescriptor {
 public:
  BorrowedDescriptor() : saved_(::fcntl(LAUNCHER_STARTED_FD, F_DUPFD_CLOEXEC, 10)) {}
  ~BorrowedDescriptor() {
    if (saved_ >= 0) {
      ::dup2(saved_, LAUNCHER_STARTED_FD);
      ::close(saved_);
    } else {
      ::close(LAUNCHER_STARTED_FD);
    }
  }
  BorrowedDescriptor(const BorrowedDescriptor&) = delete;
  BorrowedDescriptor& operator=(const BorrowedDescriptor&) = delete;

 private:
  int saved_;
};

// `fd` moved above the descriptors the test lends, so that lending never closes it.
int moved_up(int fd) {
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

TEST(LauncherStartReport, OnlyAPipesWritingEndNamedByTheVariableGetsTheWord) {
  const test::TempDir dir;
  struct Row {
    const char* name;
    const char* variable;  // nullptr: not set
    int what;              // 0: the pipe's writing end, 1: its reading end, 2: a regular file
    bool word_given;
  };
  const Row rows[] = {
      {"writing_end", "3", 0, true},      {"reading_end", "3", 1, false},
      {"regular_file", "3", 2, false},    {"another_number", "4", 0, false},
      {"no_variable", nullptr, 0, false},
  };
  for (const Row& row : rows) {
    BorrowedDescriptor borrowed;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ends[0] = moved_up(ends[0]);
    ends[1] = moved_up(ends[1]);
    const int file = moved_up(::open((dir / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_GE(ends[0], 0);
    ASSERT_GE(ends[1], 0);
    ASSERT_GE(file, 0);
    const int lent = row.what == 0 ? ends[1] : row.what == 1 ? ends[0] : file;
    ASSERT_EQ(::dup2(lent, LAUNCHER_STARTED_FD), LAUNCHER_STARTED_FD);
    ::close(ends[1]);
    ::close(file);
    {
      const test::ScopedEnv env(
          std::string(LAUNCHER_STARTED_FD_VARIABLE),
          row.variable != nullptr ? std::optional<std::string>(row.variable) : std::nullopt);
      UniqueFd report = take_launcher_start_report();
      EXPECT_EQ(report.valid(), row.word_given) << row.name;
      EXPECT_EQ(std::getenv(std::string(LAUNCHER_STARTED_FD_VARIABLE).c_str()), nullptr)
          << row.name;
      report_launcher_started(std::move(report));
    }
    if (row.word_given) {
      char buffer[32] = {};
      EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 8) << row.name;
      EXPECT_EQ(std::string(buffer), LAUNCHER_STARTED_WORD) << row.name;
      EXPECT_EQ(::fcntl(LAUNCHER_STARTED_FD, F_GETFD), -1) << row.name << ": not closed";
    }
    ::close(ends[0]);
  }
}

}  // namespace
}  // namespace ombrel
