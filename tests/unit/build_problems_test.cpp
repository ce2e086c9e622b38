// Publish lists every problem of a build and the run fails with the first: both read the same
// list, in the same order, whichever checks find them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "release/release_check.h"

namespace ombrel {
namespace {

std::vector<FileEntry> entries(const std::vector<std::string>& paths) {
  std::vector<FileEntry> files;
  for (const std::string& path : paths) files.push_back({path, 1, "", false});
  return files;
}

// The problems named until the sink has taken `wanted` of them.
std::vector<std::string> problems(const std::vector<FileEntry>& files, std::size_t wanted) {
  std::vector<std::string> named;
  find_build_problems(files, [&](BuildProblem&& problem) {
    named.push_back(problem.path + ": " + problem.reason);
    return named.size() < wanted;
  });
  return named;
}

// One build that every check finds something in, unusable paths among the others (several of
// them, which no check after the first may compare with anything, nor with each other).
const std::vector<std::string> EVERY_KIND = {
    "",       "maps/One.map",   "/absolute.dat",       "readme.txt",
    "a.dat",  "maps/one.MAP",   "../up.dat",           "readme.txt/inside",
    "a.part", "maps/./One.map", ".ombrel-update.lock", "tab\there",
};

const std::vector<std::string> EVERY_KIND_LISTED = {
    ": the launcher refuses this path (absolute, \"..\", a control character or empty)",
    "/absolute.dat: the launcher refuses this path (absolute, \"..\", a control character or "
    "empty)",
    "../up.dat: the launcher refuses this path (absolute, \"..\", a control character or empty)",
    "tab\there: the launcher refuses this path (absolute, \"..\", a control character or empty)",
    "maps/one.MAP: one file with maps/One.map on macOS, which ignores letter case and Unicode "
    "normalization",
    "maps/./One.map: the same file as maps/One.map",
    "readme.txt: a file and also a folder of readme.txt/inside",
    "a.part: the temporary name under which a.dat is downloaded",
    ".ombrel-update.lock: the launcher keeps its lock file under this name",
};

TEST(BuildProblems, EveryCheckInItsOrder) {
  EXPECT_EQ(problems(entries(EVERY_KIND), SIZE_MAX), EVERY_KIND_LISTED);
}

// A sink that wants no more stops every check, wherever the list is cut.
TEST(BuildProblems, ASinkThatStopsGetsNoMore) {
  for (std::size_t wanted = 1; wanted <= EVERY_KIND_LISTED.size(); ++wanted) {
    const std::vector<std::string> expected(EVERY_KIND_LISTED.begin(),
                                            EVERY_KIND_LISTED.begin() + wanted);
    EXPECT_EQ(problems(entries(EVERY_KIND), wanted), expected) << wanted;
  }
}

// Unusable paths leave the other checks to the usable ones: nothing more is said of them, and a
// build of only such paths, or of usable ones beside them, names nothing else.
TEST(BuildProblems, UnusablePathsAreNamedOnceEach) {
  const std::string refused =
      ": the launcher refuses this path (absolute, \"..\", a control character or empty)";
  EXPECT_EQ(problems(entries({"", "", "/x", "/x"}), SIZE_MAX),
            (std::vector<std::string>{refused, refused, "/x" + refused, "/x" + refused}));
  EXPECT_EQ(problems(entries({"a/../b", "b", "a", "\n1", "x/\n1"}), SIZE_MAX),
            (std::vector<std::string>{"a/../b" + refused, "\n1" + refused, "x/\n1" + refused}));
}

TEST(BuildProblems, TheRunFailsWithTheFirst) {
  PlatformBuild build;
  build.launch = "readme.txt";
  build.files = entries({"readme.txt", "a.dat", "readme.txt/inside", "a.part", "A.DAT"});
  EXPECT_EQ(validate_build(build).error(),
            "Bad update information: a.dat and A.DAT are one file on macOS, which ignores letter "
            "case and Unicode normalization");
  build.files = entries({"readme.txt", "a.dat", "/x", "a.part"});
  EXPECT_EQ(validate_build(build).error(), "Unsafe path in update: /x");
}

}  // namespace
}  // namespace ombrel
