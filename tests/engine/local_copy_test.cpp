// A release file built from an installed file with the same bytes: a clone where the file system
// offers one, else a copy, kept only when what it holds is the file; and the clone itself.
#include "update/local_copy.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <utility>

#include "child_process.h"
#include "common/file.h"
#include "platform/platform.h"
#include "support/random_bytes.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

// Over three blocks of the copy, ending part-way into one.
const std::string CONTENT = pseudo_random_bytes(7, (3 << 20) + 17);

// Whether clone_file shares blocks in `folder`, as the file system there decides.
bool clones_in(const std::string& folder) {
  const std::string from = folder + "/clone-probe";
  const std::string to = folder + "/clone-probe-copy";
  write_file(from, "probe");
  Result<UniqueFd> opened = open_regular_file(from);
  const bool cloned = opened.ok() && clone_file(opened.value().get(), to).ok();
  remove_file(from);
  remove_file(to);
  return cloned;
}

// The file's content as describe_content gives it (a digest for megabytes, so a failed comparison
// stays readable), read in one go: test_support's read_file goes a byte at a time, slow for
// megabytes in unoptimised test code. "(missing)" when missing or a folder.
std::string content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path)) return "(missing)";
  std::ostringstream out;
  out << in.rdbuf();
  return describe_content(std::move(out).str());
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TEST(CloneFile, SharesTheBytesOrLeavesNothingAndNeverFollowsALink) {
  TempDir temp;
  const std::string from = temp / "from.bin";
  const std::string to = temp / "to.bin";
  const std::string outside = temp / "outside.txt";
  write_file(from, CONTENT);
  write_file(outside, "outside");
  ASSERT_EQ(::symlink(outside.c_str(), to.c_str()), 0);
  Result<UniqueFd> opened = open_regular_file(from);
  ASSERT_TRUE(opened.ok()) << opened.error();

  const Status cloned = clone_file(opened.value().get(), to);
  if (cloned.ok()) {
    EXPECT_TRUE(is_regular_file(to));
    EXPECT_EQ(content_of(to), describe_content(CONTENT));
  } else {
    EXPECT_FALSE(cloned.error().empty());
    EXPECT_FALSE(exists(to)) << "left behind after: " << cloned.error();
  }
  EXPECT_EQ(content_of(outside), "outside");
  EXPECT_EQ(content_of(from), describe_content(CONTENT));
}

class LocalCopyTest : public ::testing::Test {
 public:
  LocalCopyTest() {
    write_file(source, CONTENT);
    EXPECT_EQ(::mkdir(game.c_str(), 0755), 0);
    target.temp_path = game + "/world.part";
    target.final_path = game + "/world.pak";
    target.expected_sha256 = sha256_hex(CONTENT);
    target.expected_size = CONTENT.size();
  }

  LocalCopyOutcome copy() {
    return copy_local_file(
        source, target,
        [this](std::uint64_t n) {
          progress += n;
          if (at_first_block) std::exchange(at_first_block, {})();
        },
        &stop);
  }

  TempDir temp;
  const std::string source = temp / "installed/world.pak";
  const std::string game = temp / "game";
  const std::string outside = temp / "outside.txt";
  DownloadTarget target;
  StopSignal stop;
  // Run once the first block is in place, while the rest is still to be read.
  std::function<void()> at_first_block;
  std::uint64_t progress = 0;
};

struct LocalCopyRow {
  const char* name;
  // Changes the installed file (which holds CONTENT), the target or the run.
  std::function<void(LocalCopyTest&)> arrange;
  // The expected failure, or "" when the target must end up holding the expected bytes.
  std::function<std::string(const LocalCopyTest&)> failure;
  std::string expected = CONTENT;
};

void PrintTo(const LocalCopyRow& row, std::ostream* out) {
  *out << row.name;
}

class LocalCopies : public LocalCopyTest, public ::testing::WithParamInterface<LocalCopyRow> {};

std::string not_the_bytes(const LocalCopyTest& c) {
  return "the installed copy " + c.source + " is not the file's bytes";
}

std::string cannot_read(const LocalCopyTest& c, const std::string& why) {
  return "cannot read " + c.source + ": " + why;
}

TEST_P(LocalCopies, HoldTheFilesBytesOrNothing) {
  const LocalCopyRow& row = GetParam();
  if (row.arrange) row.arrange(*this);
  const std::string failure = row.failure ? row.failure(*this) : "";
  const std::string source_before = content_of(source);
  const std::string outside_before = content_of(outside);

  const LocalCopyOutcome outcome = copy();
  if (failure.empty()) {
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error();
    EXPECT_TRUE(is_regular_file(target.temp_path));
    EXPECT_EQ(content_of(target.temp_path), describe_content(row.expected));
    EXPECT_EQ(outcome.cloned, clones_in(game));
    EXPECT_EQ(progress, row.expected.size());
  } else {
    EXPECT_EQ(outcome.status.error(), failure);
    EXPECT_FALSE(outcome.cloned);
    EXPECT_FALSE(exists(target.temp_path));
  }
  EXPECT_EQ(content_of(source), source_before);
  EXPECT_EQ(content_of(outside), outside_before);  // never written through a link
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LocalCopies,
    ::testing::Values(
        LocalCopyRow{"the_files_bytes", {}, {}},
        LocalCopyRow{"an_empty_file",
                     [](LocalCopyTest& c) {
                       write_file(c.source, "");
                       c.target.expected_sha256 = sha256_hex("");
                       c.target.expected_size = 0;
                     },
                     {},
                     ""},
        LocalCopyRow{"a_link_planted_at_the_temporary_name",
                     [](LocalCopyTest& c) {
                       write_file(c.outside, "outside");
                       ASSERT_EQ(::symlink(c.outside.c_str(), c.target.temp_path.c_str()), 0);
                     },
                     {}},
        LocalCopyRow{"changed_behind_the_cache",
                     [](LocalCopyTest& c) {
                       std::string changed = CONTENT;
                       changed[changed.size() - 5] ^= 1;  // in the last, short block
                       write_file(c.source, changed);
                     },
                     not_the_bytes},
        LocalCopyRow{"one_byte_longer",
                     [](LocalCopyTest& c) { write_file(c.source, CONTENT + "x"); }, not_the_bytes},
        LocalCopyRow{"a_stale_temporary_file_goes_on_failure",
                     [](LocalCopyTest& c) {
                       write_file(c.source, CONTENT.substr(1));
                       write_file(c.target.temp_path, "an earlier attempt");
                     },
                     not_the_bytes},
        LocalCopyRow{
            "removed", [](LocalCopyTest& c) { remove_file(c.source); },
            [](const LocalCopyTest& c) { return cannot_read(c, "No such file or directory"); }},
        LocalCopyRow{"a_link_to_the_files_bytes",
                     [](LocalCopyTest& c) {
                       const std::string real = c.temp / "real.pak";
                       write_file(real, CONTENT);
                       remove_file(c.source);
                       ASSERT_EQ(::symlink(real.c_str(), c.source.c_str()), 0);
                     },
                     [](const LocalCopyTest& c) { return cannot_read(c, "not a regular file"); }},
        LocalCopyRow{"a_folder",
                     [](LocalCopyTest& c) {
                       remove_file(c.source);
                       ASSERT_EQ(::mkdir(c.source.c_str(), 0755), 0);
                     },
                     [](const LocalCopyTest& c) { return cannot_read(c, "not a regular file"); }},
        LocalCopyRow{"no_size_known", [](LocalCopyTest& c) { c.target.expected_size.reset(); },
                     [](const LocalCopyTest& c) {
                       return "cannot copy " + c.source + ": the file's size is not known";
                     }},
        LocalCopyRow{"stop_requested_before", [](LocalCopyTest& c) { c.stop.request(); },
                     [](const LocalCopyTest&) { return std::string(STOPPED_TEXT); }},
        LocalCopyRow{"stop_requested_between_blocks",
                     [](LocalCopyTest& c) { c.at_first_block = [&c] { c.stop.request(); }; },
                     [](const LocalCopyTest&) { return std::string(STOPPED_TEXT); }}),
    [](const auto& row) { return std::string(row.param.name); });

// Appended to after the size was checked, as a running game might: a copy is refused once past
// the listed size, without writing what lies beyond it; a clone already holds the bytes from
// before.
TEST_F(LocalCopyTest, AFileGrowingWhileCopiedIsRefused) {
  at_first_block = [this] {
    std::ofstream(source, std::ios::binary | std::ios::app) << std::string(2 << 20, 'x');
  };
  const LocalCopyOutcome outcome = copy();
  if (outcome.cloned) {
    EXPECT_TRUE(outcome.status.ok()) << outcome.status.error();
    EXPECT_EQ(content_of(target.temp_path), describe_content(CONTENT));
    return;
  }
  EXPECT_EQ(outcome.status.error(), "the installed copy " + source + " is not the file's bytes");
  EXPECT_LE(progress, CONTENT.size());
  EXPECT_FALSE(exists(target.temp_path));
}

TEST_F(LocalCopyTest, AProgramIsRunnableWhateverTheUmask) {
  target.program = true;
  const mode_t before = ::umask(077);
  const LocalCopyOutcome outcome = copy();
  ::umask(before);
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.error();
  struct stat info {};
  ASSERT_EQ(::stat(target.temp_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// A write refused part-way (here by a file-size limit, as a full disk refuses one).
TEST_F(LocalCopyTest, AWriteFailingPartWayLeavesNothing) {
  if (clones_in(game)) GTEST_SKIP() << "a clone writes no bytes";
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1 << 20, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const LocalCopyOutcome outcome = copy();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(outcome.status.error(), "disk write failed: File too large");
  EXPECT_FALSE(exists(target.temp_path));
  EXPECT_EQ(content_of(source), describe_content(CONTENT));
}

TEST_F(LocalCopyTest, AFolderWithoutWritePermission) {
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(game.c_str(), 0555), 0);
  const std::string expected =
      "cannot write " + target.temp_path + ": Permission denied|no temporary file";
  const auto attempt = [&] {
    const LocalCopyOutcome outcome = copy();
    return outcome.status.error() +
           (exists(target.temp_path) ? "|a temporary file" : "|no temporary file");
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(attempt(), expected);
    return;
  }
  // Root writes through permission bits, so the attempt is made by an unprivileged user; it fails
  // before any thread would start.
  const std::string outcome = run_in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return "SKIP " + std::string(std::strerror(errno));
    }
    return attempt();
  });
  if (outcome.rfind("SKIP", 0) == 0) GTEST_SKIP() << "cannot drop privileges: " << outcome;
  EXPECT_EQ(outcome, expected);
}

}  // namespace
}  // namespace ombrel::test
