// The metadata taken ahead of the check on a second thread: a failure there (an exception, which
// on that thread would end the process) costs only the speed-up; every file still gets its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "update/stat_ahead.h"

namespace ombrel {
namespace {

constexpr int FILES = 2'000;  // blocks enough for the helper thread to start

// Every second file exists, with i bytes; the helper's first read throws. The number of files
// whose metadata is not what the disk says.
int wrong_metadata_when_the_helper_throws() {
  test::TempDir temp;
  std::vector<FileEntry> files;
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "f" + std::to_string(i);
    files.push_back(FileEntry{name, 0, {}, false});
    if (i % 2 == 1) {
      const int fd = ::open((temp / name).c_str(), O_WRONLY | O_CREAT, 0644);
      const std::string bytes(static_cast<std::size_t>(i), 'x');
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) < 0) std::exit(2);
      ::close(fd);
    }
  }
  const std::thread::id checking = std::this_thread::get_id();
  StatAhead ahead(files, temp.path(), [checking](int folder, const char* name) {
    if (std::this_thread::get_id() != checking) throw std::bad_alloc();
    return metadata_at(folder, name);
  });
  int wrong = 0;
  for (int i = 0; i < FILES; ++i) {
    const FileMetadata& m = ahead.at(static_cast<std::size_t>(i));
    const bool right =
        i % 2 == 1 ? m.error == 0 && m.size == static_cast<std::uint64_t>(i) : m.error == ENOENT;
    wrong += right ? 0 : 1;
  }
  return wrong;
}

void helper_throws() {
  const int wrong = wrong_metadata_when_the_helper_throws();
  std::fprintf(stderr, "%d files with wrong metadata\n", wrong);
  std::exit(wrong == 0 ? 0 : 1);
}

TEST(StatAhead, AFailureOnTheHelperThreadLeavesTheWorkToTheCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(helper_throws(), ::testing::ExitedWithCode(0), "0 files with wrong metadata");
}

}  // namespace
}  // namespace ombrel
