// The install-folder check over real folders, and the message lines it produces.
#include "ui/folder_check.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "text/byte_size.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

const std::string ENTER_FULL_PATH =
    "Enter a full folder path, for example D:\\Games\\Ombrel Online.";
const std::string NOT_EMPTY = "This folder is not empty: the game's files will be added to it.";

std::string cannot_write(const std::string& folder) {
  return "You can't write to " + folder +
         ". Choose a folder you own, for example on another drive.";
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FolderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Traversable by the unprivileged user of the permission rows.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(root_ / "full");
    write_file(root_ / "full" / "data.pck", "x");
    fs::create_directory(root_ / "hidden");
    write_file(root_ / "hidden" / ".DS_Store", "");
    fs::create_directory(root_ / "empty");
    write_file(root_ / "file.txt", "not a folder");
    fs::create_directory_symlink(root_ / "full", root_ / "link");
    fs::create_directory(root_ / "locked");
    fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
  }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  test::TempDir temp_;
  fs::path root_ = temp_.path();
};

struct Row {
  const char* name;
  std::string text;
  std::optional<std::string> error;
  std::optional<std::string> warning;
};

TEST_F(FolderCheckTest, RulesInOrder) {
  const std::vector<Row> rows = {
      {"empty", "", ENTER_FULL_PATH, {}},
      {"blank, Unicode spaces too", " \t\u3000\u00A0 ", ENTER_FULL_PATH, {}},
      {"relative", "game/", ENTER_FULL_PATH, {}},
      {"drive letter", "X:\\Games\\Ombrel Online", ENTER_FULL_PATH, {}},
      {"missing below a writable folder", at("new/deeper/Ombrel Online"), {}, {}},
      {"existing empty folder", at("empty"), {}, {}},
      {"non-empty folder", at("full"), {}, NOT_EMPTY},
      {"only a hidden file", at("hidden"), {}, NOT_EMPTY},
      {"link to a non-empty folder", at("link"), {}, NOT_EMPTY},
      {"missing below a link", at("link/new"), {}, {}},
      {"regular file: its folder is tested", at("file.txt"), {}, {}},
      {"below a regular file", at("file.txt/game"), {}, {}},
      {"surrounding spaces", "  " + at("full") + " \n", {}, NOT_EMPTY},
      // install.json could not record it.
      {"not UTF-8",
       at("Jeux \xE9t\xE9"),
       "This folder's name has characters the launcher cannot record. Choose another folder.",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FolderCheck check = check_folder(row.text);
    EXPECT_EQ(check.tested_text, row.text);
    EXPECT_EQ(check.error, row.error);
    EXPECT_EQ(check.warning, row.warning);
    EXPECT_EQ(check.free_bytes.has_value(), !row.error.has_value());
  }
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".ombrel_write_test_", 0), std::string::npos)
        << "probe left behind: " << entry.path();
  }
}

// A link planted under the probe's name must not let the check truncate what it points to.
TEST_F(FolderCheckTest, ProbeDoesNotFollowAPlantedLink) {
  write_file(root_ / "victim", "precious");
  fs::create_symlink(root_ / "victim",
                     root_ / "empty" / (".ombrel_write_test_" + std::to_string(getpid())));
  (void)check_folder(at("empty"));
  EXPECT_EQ(read_file(root_ / "victim"), "precious");
}

// Runs the check as an unprivileged user: root writes through permission bits. Returns the
// error text ("" for none), or nothing when the drop is impossible here.
std::optional<std::string> error_as_unprivileged(const std::string& text, std::string& why_not) {
  if (getuid() != 0) return check_folder(text).error.value_or("");
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string out;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      out = "!cannot drop to uid 65534";
    } else if (access(text.c_str(), F_OK) != 0 && errno == EACCES) {
      out = "!the temporary folder is not reachable for uid 65534";
    } else {
      out = check_folder(text).error.value_or("");
    }
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!out.empty() && out.front() == '!') {
    why_not = out.substr(1);
    return std::nullopt;
  }
  return out;
}

TEST_F(FolderCheckTest, UnwritableFolderNamesTheNearestExistingDirectory) {
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"the folder itself", at("locked")},
      {"a missing folder below it", at("locked/new/Ombrel Online")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string why_not;
    const std::optional<std::string> error = error_as_unprivileged(row.text, why_not);
    if (!error) GTEST_SKIP() << why_not;
    EXPECT_EQ(*error, cannot_write(at("locked")));
  }
}

TEST(FormatSize, MegabytesAndGigabytes) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0.0 MB"},
      {148'900'000, "142.0 MB"},
      {1'073'741'823, "1024.0 MB"},  // one byte short of 1024 MiB: still megabytes
      {1'073'741'824, "1.0 GB"},
      {2'147'483'648, "2.0 GB"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(size_text(row.bytes, SizeUnits::UpToGigabytes), row.text) << row.bytes;
}

TEST(FolderMessages, LinesAndTones) {
  FolderCheck failed;
  failed.error = "That drive is not available. Choose another folder.";
  failed.warning = "ignored while there is an error";
  const auto error_lines = folder_messages(failed, 148'900'000);
  ASSERT_EQ(error_lines.size(), 1u);
  EXPECT_EQ(error_lines[0].text, *failed.error);
  EXPECT_EQ(error_lines[0].tone, MessageTone::Error);

  FolderCheck unknown_space;
  const auto plain = folder_messages(unknown_space, 0);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text, "Needs 0.0 MB");
  EXPECT_EQ(plain[0].tone, MessageTone::Muted);

  FolderCheck with_warning;
  with_warning.free_bytes = 2'147'483'648;
  with_warning.warning = NOT_EMPTY;
  const auto two = folder_messages(with_warning, 148'900'000);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, "Needs 142.0 MB  \u00B7  2.0 GB free on this drive");
  EXPECT_EQ(two[1].text, NOT_EMPTY);
  EXPECT_EQ(two[1].tone, MessageTone::Warning);
}

TEST_F(FolderCheckTest, FreeSpaceOfTheDriveIsShown) {
  const FolderCheck check = check_folder(at("new"));
  ASSERT_TRUE(check.free_bytes.has_value());
  const auto lines = folder_messages(check, 148'900'000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0].text,
      std::regex("Needs 142\\.0 MB  \u00B7  [0-9]+\\.[0-9] [MG]B free on this drive")))
      << lines[0].text;
}

}  // namespace
}  // namespace ombrel
