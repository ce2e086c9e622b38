#include "formats/local_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

struct InstallCase {
  std::string name;
  std::string text;
  std::optional<std::string> game_dir;  // nothing: the file is unusable
  std::string error = {};               // the reason, when it is
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the type's own
// namespace. Without it a failing case would be described by a dump of the object's bytes.
void PrintTo(const InstallCase& c, std::ostream* os) {
  *os << c.name;
}

class InstallConfigParse : public testing::TestWithParam<InstallCase> {};

// The error is matched to the last character, position included, so a change in where the parser
// stops fails here even when the wording stays the same.
TEST_P(InstallConfigParse, AcceptsOnlyAValidRecord) {
  const InstallCase& c = GetParam();
  const Result<std::string> got = parse_install_config(c.text);
  if (c.game_dir.has_value()) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.game_dir.value());
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

// Columns count bytes from 1, and an early end is reported one past the last byte: the second line
// of `truncated` holds 18 bytes, hence column 19, and the empty text gives column 1. A repeated
// `game_dir` is refused as soon as its second key ends, at column 26, before the value is read.
// The array form is accepted because a record may also be given by position.
INSTANTIATE_TEST_SUITE_P(
    Files, InstallConfigParse,
    testing::ValuesIn(std::vector<InstallCase>{
        {"as_written", "{\n  \"game_dir\": \"/Games/Ombrel\"\n}", "/Games/Ombrel"},
        {"extra_members_ignored", R"({"theme":"dark","game_dir":"g","n":[1,{}]})", "g"},
        {"array_form", R"(["g"])", "g"},
        {"empty", "", std::nullopt, "EOF while parsing a value at line 1 column 1"},
        {"truncated", "{\n  \"game_dir\": \"/Ga", std::nullopt,
         "EOF while parsing a string at line 2 column 19"},
        {"not_json", "game_dir=/Games", std::nullopt, "expected value at line 1 column 1"},
        {"game_dir_missing", R"({"gamedir":"g"})", std::nullopt,
         "missing field `game_dir` at line 1 column 15"},
        {"game_dir_null", R"({"game_dir":null})", std::nullopt,
         "invalid type: null, expected a string at line 1 column 16"},
        {"game_dir_twice", R"({"game_dir":"a","game_dir":"b"})", std::nullopt,
         "duplicate field `game_dir` at line 1 column 26"},
        {"text_after_record", R"({"game_dir":"g"},)", std::nullopt,
         "trailing characters at line 1 column 17"},
    }),
    [](const auto& row) { return row.param.name; });

struct CacheCase {
  std::string name;
  std::string text;
  std::optional<VerifiedCache> cache;  // nothing: the file is unusable
  std::string error = {};
};

void PrintTo(const CacheCase& c, std::ostream* os) {
  *os << c.name;
}

class VerifiedCacheParse : public testing::TestWithParam<CacheCase> {};

TEST_P(VerifiedCacheParse, AcceptsOnlyValidRecords) {
  const CacheCase& c = GetParam();
  const Result<VerifiedCache> got = parse_verification_cache(c.text);
  if (c.cache.has_value()) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.cache.value());
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, VerifiedCacheParse,
    testing::ValuesIn(std::vector<CacheCase>{
        {"empty_files", R"({"files":{}})", VerifiedCache{}},
        {"records", R"({"files":{"bin/game":[10,1700000000,"AbC"],"a b":[0,0,""]},"other":1})",
         VerifiedCache{{"bin/game", {10, 1700000000, "AbC"}}, {"a b", {0, 0, ""}}}},
        {"path_twice_keeps_later", R"({"files":{"a":[1,1,"x"],"a":[2,2,"y"]}})",
         VerifiedCache{{"a", {2, 2, "y"}}}},
        {"largest_values", R"({"files":{"a":[18446744073709551615,18446744073709551615,"x"]}})",
         VerifiedCache{{"a", {18446744073709551615ULL, 18446744073709551615ULL, "x"}}}},
        {"two_values", R"({"files":{"a":[1,2]}})", std::nullopt,
         "invalid length 2, expected a tuple of size 3 at line 1 column 19"},
        {"four_values", R"({"files":{"a":[1,2,"x",4]}})", std::nullopt,
         "trailing characters at line 1 column 24"},
        {"record_as_object", R"({"files":{"a":{"size":1}}})", std::nullopt,
         "invalid type: map, expected a tuple of size 3 at line 1 column 15"},
        {"size_as_string", R"({"files":{"a":["1",2,"x"]}})", std::nullopt,
         "invalid type: string \"1\", expected u64 at line 1 column 18"},
        {"negative_time", R"({"files":{"a":[1,-2,"x"]}})", std::nullopt,
         "invalid value: integer `-2`, expected u64 at line 1 column 19"},
        {"files_missing", R"({})", std::nullopt, "missing field `files` at line 1 column 2"},
        {"files_as_array", R"({"files":[]})", std::nullopt,
         "invalid type: sequence, expected a map at line 1 column 10"},
        {"truncated", R"({"files":{"a":[1,2,"x"])", std::nullopt,
         "EOF while parsing an object at line 1 column 24"},
    }),
    [](const auto& row) { return row.param.name; });

TEST(InstallConfigText, EscapesExactlyAndReadsBack) {
  // One sample for each escaping rule: quote and backslash, control bytes without a short form
  // (0x01, 0x1f), those with one, and bytes that must pass unchanged, which are 0x7f and
  // everything beyond ASCII.
  const std::string dir = "/Users/a \"b\"\\c\x01\x1f\x7f\b\t\n\f\r/Jeux é/ゲーム";
  const std::string text = install_config_text(dir);
  EXPECT_EQ(text,
            "{\n  \"game_dir\": \"/Users/a \\\"b\\\"\\\\c\\u0001\\u001f\x7f\\b\\t\\n\\f\\r/Jeux "
            "é/ゲーム\"\n}");
  const Result<std::string> back = parse_install_config(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), dir);
}

// The empty string is the only sign of failure here. It can't be mistaken for a result, since even
// an empty folder name would give an object with braces.
TEST(InstallConfigText, EmptyForTextThatIsNotUtf8) {
  EXPECT_EQ(install_config_text("/Games/\xE9t\xE9"), "");
}

TEST(VerifiedCacheText, CompactExactBytesAndReadsBack) {
  EXPECT_EQ(verification_cache_text({}), R"({"files":{}})");
  EXPECT_EQ(verification_cache_text({{"dir/\"q\"\\\x02.pak", {12, 1700000001, "ABcd"}}}),
            "{\"files\":{\"dir/\\\"q\\\"\\\\\\u0002.pak\":[12,1700000001,\"ABcd\"]}}");
  const VerifiedCache cache{{"a", {1, 2, "x"}}, {"é/b", {0, 0, ""}}, {"c\n", {3, 4, "y"}}};
  const Result<VerifiedCache> back = parse_verification_cache(verification_cache_text(cache));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), cache);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder.
class LocalStateFiles : public testing::Test {
 protected:
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next call looks at it.
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Everything in `dir` by name: a leftover temporary file shows up here.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting makes the list comparable with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir temp_;
  // Must stay below `temp_`: members are initialised in declaration order, and this one reads the
  // path of the other.
  fs::path root_ = temp_.path();
};

TEST_F(LocalStateFiles, SaveInstallConfigCreatesParentsAndReadsBack) {
  // With mask 022 a folder asked for as 0777 becomes 0755 and a file asked for as 0666 becomes
  // 0644, whatever mask the test run inherited. The mask belongs to the whole process, so it is
  // put back before the first ASSERT, which could leave the test early.
  const mode_t old_mask = umask(022);
  const std::string data = (root_ / "a" / "b" / "data").string();
  const Status saved = save_install_config(data, "/Games/\"Ombrel\"");
  umask(old_mask);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read(fs::path(data) / "install.json"),
            "{\n  \"game_dir\": \"/Games/\\\"Ombrel\\\"\"\n}");
  EXPECT_EQ(fs::status(data).permissions(), fs::perms(0755));
  // A temporary file created as 0600, the way mkstemp does it, and renamed without widening its
  // mode would fail here.
  EXPECT_EQ(fs::status(fs::path(data) / "install.json").permissions(), fs::perms(0644));
  EXPECT_EQ(names_in(data), std::vector<std::string>{"install.json"});
  EXPECT_EQ(load_install_config(data), std::optional<std::string>("/Games/\"Ombrel\""));
}

// A new file takes the name: a reader holding the old one (here a hard link to it) keeps the old
// bytes, which a rewrite in place would change under it.
TEST_F(LocalStateFiles, SaveReplacesAnExistingFileWhole) {
  const VerifiedCache cache{{"a", {1, 2, "x"}}};
  const struct {
    std::string name;
    std::function<void()> save;
    std::string saved;
  } rows[] = {
      {"install.json", [&] { ASSERT_TRUE(save_install_config(root_.string(), "/new").ok()); },
       "{\n  \"game_dir\": \"/new\"\n}"},
      {"verified.json", [&] { save_verification_cache(root_.string(), cache, "/games/A"); },
       verification_cache_text(cache, "/games/A")},
  };
  const std::string old = "{\"an\": \"old file, longer than what replaces it\"}";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(root_ / row.name, old);
    fs::create_hard_link(root_ / row.name, root_ / "old");
    row.save();
    EXPECT_EQ(read(root_ / row.name), row.saved);
    EXPECT_EQ(read(root_ / "old"), old);
    std::vector<std::string> names{row.name, "old"};  // no temporary file left
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(root_), names);
    fs::remove(root_ / row.name);
    fs::remove(root_ / "old");
  }
}

// A name that JSON text cannot hold is refused: an empty file would lose the folder recorded
// before.
TEST_F(LocalStateFiles, NonUtf8FolderIsRefusedAndTheRecordKept) {
  ASSERT_TRUE(save_install_config(root_.string(), "/Games/Ombrel").ok());
  const Status saved = save_install_config(root_.string(), "/Games/\xE9t\xE9");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "the folder's name is not valid UTF-8");
  EXPECT_EQ(load_install_config(root_.string()), "/Games/Ombrel");
}

TEST_F(LocalStateFiles, DataDirectoryBlockedByAFileIsAnError) {
  write(root_ / "file", "x");
  const Status saved = save_install_config((root_ / "file" / "data").string(), "/g");
  ASSERT_FALSE(saved.ok());
  // The parent of the data folder is a regular file, so creating the folder fails with ENOTDIR,
  // and the system's own text is passed on unchanged.
  EXPECT_EQ(saved.error(), std::strerror(ENOTDIR));
}

TEST_F(LocalStateFiles, FailedReplaceKeepsTheTargetAndLeavesNoTemporaryFile) {
  // A directory in place of install.json: the rename over it fails.
  fs::create_directory(root_ / "install.json");
  // The content makes the folder impossible to remove with a plain rmdir, and shows afterwards
  // that the failed save left it alone.
  write(root_ / "install.json" / "keep", "x");
  const Status saved = save_install_config(root_.string(), "/g");
  EXPECT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"install.json"});
  EXPECT_EQ(read(root_ / "install.json" / "keep"), "x");
}

// Three states of each file in turn: missing, a folder under its name, and text that the parser
// refuses, here a missing brace and a record of two values.
TEST_F(LocalStateFiles, UnusableFilesLoadAsAbsent) {
  EXPECT_EQ(load_install_config(root_.string()), std::nullopt);
  EXPECT_TRUE(load_verification_cache(root_.string()).empty());
  fs::create_directory(root_ / "install.json");
  fs::create_directory(root_ / "verified.json");
  EXPECT_EQ(load_install_config(root_.string()), std::nullopt);
  EXPECT_TRUE(load_verification_cache(root_.string()).empty());
  // The folders have to go first: a stream can't open a folder for writing, and `write` would fail
  // without a word.
  fs::remove(root_ / "install.json");
  fs::remove(root_ / "verified.json");
  write(root_ / "install.json", "{\"game_dir\": \"/g\"");
  write(root_ / "verified.json", R"({"files":{"a":[1,2]}})");
  EXPECT_EQ(load_install_config(root_.string()), std::nullopt);
  EXPECT_TRUE(load_verification_cache(root_.string()).empty());
}

TEST_F(LocalStateFiles, VerifiedCacheRoundTripsThroughTheFile) {
  const VerifiedCache cache{{"bin/game", {10, 1700000000, "ab"}}, {"x\"y", {0, 0, ""}}};
  save_verification_cache(root_.string(), cache, "/games/Ombrel Online");
  EXPECT_EQ(read(root_ / "verified.json"),
            verification_cache_text(cache).substr(0, verification_cache_text(cache).size() - 1) +
                R"(,"game_dir":"/games/Ombrel Online"})");
  EXPECT_EQ(load_verification_cache(root_.string()), cache);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"verified.json"});
}

// Records vouch only for the folder they were made in; a file without the folder (written by an
// older launcher) vouches for none, and older launchers still read the new file.
TEST_F(LocalStateFiles, VerifiedCacheIsTrustedOnlyForItsOwnFolder) {
  const VerifiedCache cache{{"bin/game", {10, 1700000000, "ab"}}};
  save_verification_cache(root_.string(), cache, "/games/A");
  EXPECT_EQ(load_verification_cache(root_.string(), "/games/A"), cache);
  EXPECT_TRUE(load_verification_cache(root_.string(), "/games/B").empty());
  EXPECT_EQ(parse_verification_cache(read(root_ / "verified.json")).value(), cache);

  write(root_ / "verified.json", verification_cache_text(cache));
  EXPECT_TRUE(load_verification_cache(root_.string(), "/games/A").empty());
}

}  // namespace
}  // namespace ombrel
