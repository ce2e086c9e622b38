// Creating a folder with its parents: all of them, or none left behind, and a failure in words
// that say what is wrong.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/file.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, however deep.
std::size_t entries_below(const std::string& root) {
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    ++count;
  }
  return count;
}

TEST(CreateFolders, FailureLeavesNoFolderBehindAndSaysWhy) {
  const test::TempDir temp;
  ASSERT_EQ(::symlink("loop", (temp / "loop").c_str()), 0);
  ::mkdir((temp / "kept").c_str(), 0777);
  // Past the system's path limit after about twenty levels of new folders.
  std::string too_long = temp / "kept";
  while (too_long.size() < 4200) too_long += "/" + std::string(200, 'd');

  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } rows[] = {
      {"longer than the system allows", too_long, std::strerror(ENAMETOOLONG)},
      {"a link that loops", temp / "loop", std::strerror(ELOOP)},
      {"below a link that loops", temp / "loop/game", std::strerror(ELOOP)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Status made = create_folders(row.path);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), row.reason);
    // The loop and the folder that was there before: nothing else.
    EXPECT_EQ(entries_below(temp.path()), 2u);
    EXPECT_TRUE(fs::is_directory(temp / "kept"));
  }
}

TEST(CreateFolders, MakesEveryMissingParent) {
  const test::TempDir temp;
  ASSERT_TRUE(create_folders(temp / "a/b//c/").ok());
  EXPECT_TRUE(fs::is_directory(temp / "a/b/c"));
  EXPECT_TRUE(create_folders(temp / "a/b/c").ok()) << "already there";
  std::ofstream(temp / "a/file") << "x";
  // A file where the folder or one of its parents should be.
  for (const char* at : {"a/file", "a/file/d"}) {
    SCOPED_TRACE(at);
    const Status made = create_folders(temp / at);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), std::strerror(ENOTDIR));
  }
  EXPECT_TRUE(fs::is_regular_file(temp / "a/file"));
}

}  // namespace
}  // namespace ombrel
