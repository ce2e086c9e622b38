// launcher.log on disk: appended by a writer thread, bounded by moving it to launcher.log.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "report/event_log.h"
#include "support/temp_dir.h"
#include "support/thread_refusal.h"

namespace ombrel {
namespace {

using test::TempDir;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Ten-byte lines "line NNNN\n".
std::vector<std::string> numbered(int from, int count) {
  std::vector<std::string> lines;
  for (int i = from; i < from + count; ++i) {
    lines.push_back(fmt::format("line {:04}\n", i));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

TEST(AppendToLog, MovesTheFileAsideAtTheBoundKeepingOneOldFile) {
  TempDir dir;
  const std::string log = dir / "launcher.log";
  const std::string old = dir / "launcher.log.1";
  // A 50-byte bound holds five lines.
  ASSERT_TRUE(append_to_log(dir.path(), numbered(0, 3), 50).ok());
  EXPECT_EQ(contents(log), joined(numbered(0, 3)));
  EXPECT_FALSE(exists(old));

  ASSERT_TRUE(append_to_log(dir.path(), numbered(3, 2), 50).ok());  // exactly at the bound
  EXPECT_EQ(contents(log), joined(numbered(0, 5)));
  EXPECT_FALSE(exists(old));

  ASSERT_TRUE(append_to_log(dir.path(), numbered(5, 1), 50).ok());
  EXPECT_EQ(contents(old), joined(numbered(0, 5)));
  EXPECT_EQ(contents(log), joined(numbered(5, 1)));

  // One batch that crosses the bound twice: only the newest old file stays.
  ASSERT_TRUE(append_to_log(dir.path(), numbered(6, 12), 50).ok());
  EXPECT_EQ(contents(old), joined(numbered(10, 5)));
  EXPECT_EQ(contents(log), joined(numbered(15, 3)));
}

TEST(AppendToLog, CreatesTheFolderAndNeverWritesThroughALink) {
  TempDir dir;
  ASSERT_TRUE(append_to_log(dir / "new/data", numbered(0, 1)).ok());
  EXPECT_EQ(contents(dir / "new/data/launcher.log"), "line 0000\n");

  const std::string target = dir / "elsewhere.txt";
  std::ofstream(target) << "kept";
  ASSERT_EQ(::symlink(target.c_str(), (dir / "launcher.log").c_str()), 0);
  EXPECT_FALSE(append_to_log(dir.path(), numbered(0, 1)).ok());
  EXPECT_EQ(contents(target), "kept");
}

TEST(EventLog, WritesEveryReportedEventInOrder) {
  TempDir dir;
  {
    EventLog log(dir.path());
    for (int i = 0; i < 500; ++i) log.report(GameFolderChosen{"/g/" + std::to_string(i)});
    log.flush();
    std::istringstream lines(contents(dir / "launcher.log"));
    std::string line;
    int i = 0;
    while (std::getline(lines, line)) {
      EXPECT_EQ(line.substr(24), " game folder: /g/" + std::to_string(i)) << line;
      ++i;
    }
    EXPECT_EQ(i, 500);
    log.report(GameFolderChosen{"/last"});
  }  // going away writes what is still queued
  const std::string text = contents(dir / "launcher.log");
  EXPECT_EQ(text.substr(text.size() - 20), " game folder: /last\n");
}

TEST(EventLog, NothingReportedMeansNoFile) {
  TempDir dir;
  { EventLog log(dir.path()); }
  EXPECT_FALSE(exists(dir / "launcher.log"));
}

// The writer thread drops a batch whose writing threw (there, an exception would end the
// process) and writes the next.
TEST(EventLog, ABatchThatThrowsIsDroppedAndTheNextWritten) {
  TempDir dir;
  int batches = 0;
  EventLog log(dir.path(), LOG_SIZE_LIMIT,
               [&batches](const std::string& folder, const std::vector<std::string>& lines,
                          std::uint64_t limit) -> Status {
                 if (++batches == 1) throw std::bad_alloc();
                 return append_to_log(folder, lines, limit);
               });
  log.report(GameFolderChosen{"/dropped"});
  log.flush();
  log.report(GameFolderChosen{"/written"});
  log.flush();
  const std::string text = contents(dir / "launcher.log");
  EXPECT_EQ(text.find("/dropped"), std::string::npos) << text;
  EXPECT_NE(text.find(" game folder: /written\n"), std::string::npos) << text;
}

// Without a thread to be had there is no log: lines are dropped, nothing waits, nothing throws.
void log_without_a_thread() {
  test::refuse_new_threads();
  {
    TempDir dir;
    EventLog log(dir.path());
    log.report(GameFolderChosen{"/g"});
    log.flush();
    if (exists(dir / "launcher.log")) std::_Exit(1);
  }
  std::fputs("no log, no wait\n", stderr);
  // Without exit handlers: a leak checker's own thread could not start in this process.
  std::_Exit(0);
}

TEST(EventLog, WithoutAThreadLinesAreDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log_without_a_thread(), ::testing::ExitedWithCode(0), "no log, no wait");
}

}  // namespace
}  // namespace ombrel
