#include "studio/publish.h"
#include "common/paths.h"
#include "text/utf8.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chunks/chunk_index.h"
#include "common/file_source.h"
#include "crypto/sha256.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed afterwards.
class PublishFolder : public testing::Test {
 protected:
  [[nodiscard]] std::string path(const std::string& relative) const {
    return root_ + "/" + relative;
  }
  // Creates the folders above the file and replaces any earlier content. An ASSERT returns only
  // from the function it stands in, so a failure here is recorded but does not end the calling
  // test.
  void write(const std::string& relative, const std::string& content, mode_t mode = 0644) const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is set or anything reads the file.
    std::ofstream(path(relative), std::ios::binary) << content;
    // Set explicitly because the mode of a newly created file is cut down by the umask of the
    // process.
    ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0);
  }
  // A file that cannot be opened reads as an empty string, not as an error.
  [[nodiscard]] std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test::TempDir temp_;
  // Initialized from temp_, so it has to be declared after it: members are initialized in the
  // order of their declaration.
  std::string root_ = temp_.path();
};

std::string digest_of(std::string_view data) {
  Sha256 hash;
  hash.update(data.data(), data.size());
  return hash.hex_digest();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the names.
std::vector<std::string> paths_of(const std::vector<FileEntry>& files) {
  std::vector<std::string> paths;
  for (const FileEntry& file : files) paths.push_back(file.path);
  return paths;
}

TEST_F(PublishFolder, ListsRegularFilesBytewiseWithExecBits) {
  write("rel/b", "12345", 0644);
  write("rel/a.b", "", 0600);
  write("rel/a/b", "x", 0744);  // owner execute only still counts
  // Mode 0611 gives execute to group and others but not to the owner, and the file still counts as
  // executable. Together with 0744 above, this shows that one execute bit of either kind is
  // enough.
  write("rel/a b", "yy", 0611);
  write("rel/Z", "z", 0755);
  write("rel/maps/Été.map", "map", 0644);
  // Folders without files leave no trace in the list, since its entries are files only.
  fs::create_directories(path("rel/empty/deeper"));

  const Result<std::vector<FileEntry>> files = list_release_files(path("rel"));
  ASSERT_TRUE(files.ok()) << files.error();
  // Byte order: ' ' < '.' < '/' < 'Z' < 'a'..., and folders sort by their full paths.
  EXPECT_EQ(paths_of(files.value()),
            (std::vector<std::string>{"Z", "a b", "a.b", "a/b", "b", "maps/Été.map"}));
  // Size and exec bit in the order of the paths just checked, so the first pair belongs to Z and
  // the last to maps/Été.map.
  const std::vector<std::pair<std::uint64_t, bool>> expected = {{1, true}, {2, true},  {0, false},
                                                                {1, true}, {5, false}, {3, false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(files.value()[i].size, expected[i].first) << files.value()[i].path;
    EXPECT_EQ(files.value()[i].exec, expected[i].second) << files.value()[i].path;
    // Listing does not read contents; the digests stay empty until hash_release_files fills them
    // in.
    EXPECT_TRUE(files.value()[i].sha256.empty());
  }
}

TEST_F(PublishFolder, RefusesEntriesTheLauncherCannotInstallNamingEachOne) {
  write("rel/Game", "g", 0755);
  write("rel/data/x.dat", "1");
  write("rel/data/x.part", "2");  // the launcher's temporary file for x.dat
  write("rel/Maps/One.map", "3");
  write("rel/maps/one.MAP", "4");  // one file on a case-insensitive disk
  write("rel/Caf\u00e9.ogg", "8");
  write("rel/CAFE\u0301.ogg", "9");  // the same with the accent as a combining mark
  write("rel/SOUND", "5");
  write("rel/sound/a.ogg", "6");  // a file and a folder of the same name there
  write("rel/bad\xff.bin", "7");
  ASSERT_EQ(::symlink("Game", path("rel/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("rel/pipe").c_str(), 0644), 0);

  const Result<std::vector<FileEntry>> files = list_release_files(path("rel"));
  ASSERT_FALSE(files.ok());
  const std::string& message = files.error();
  EXPECT_NE(message.find("7 of its entries"), std::string::npos) << message;
  for (const char* expected :
       {"\n  data/x.part: the temporary name under which data/x.dat is downloaded",
        "\n  maps/one.MAP: same name as Maps/One.map", "\n  SOUND: same name as the folder sound",
        "\n  Caf\u00e9.ogg: same name as CAFE\u0301.ogg",
        "\n  bad\\xFF.bin: the name is not valid UTF-8", "\n  link: symbolic link",
        "\n  pipe: not a regular file"}) {
    EXPECT_NE(message.find(expected), std::string::npos) << expected << "\n" << message;
  }
  EXPECT_EQ(message.find("Game:"), std::string::npos) << message;
}

// Publish applies the launcher's own rules: what every launcher would refuse is never written.
TEST_F(PublishFolder, RefusesWhatEveryLauncherRefuses) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::string named;  // the line naming the offending entry
  };
  const std::vector<Row> rows = {
      {"line_break", {"a\nb.dat"}, "\n  a\\x0Ab.dat: the launcher refuses this path"},
      {"tab", {"a\tb.dat"}, "\n  a\\x09b.dat: the launcher refuses this path"},
      {"delete", {"a\x7F.dat"}, "\n  a\\x7F.dat: the launcher refuses this path"},
      {"own_temporary_name_in_capitals",
       {"readme.PART"},
       "\n  readme.PART: the temporary name under which readme.PART is downloaded"},
      {"temporary_name_in_other_case",
       {"x.dat", "X.PART"},
       "\n  X.PART: the temporary name under which "},
      {"the_launchers_lock_file",
       {".ombrel-update.lock"},
       "\n  .ombrel-update.lock: the launcher keeps its lock file under this name"},
      {"a_folder_at_the_lock_files_name_with_the_kelvin_sign",
       {".ombrel-update.loc\u212a/x.dat"},
       "\n  .ombrel-update.loc\u212a/x.dat: the launcher keeps its lock file under this name"},
      {"temporary_name_in_a_folder_of_other_case",
       {"dir/x.bin", "DIR/x.part"},
       "\n  DIR/x.part: the temporary name under which dir/x.bin is downloaded"},
      {"folder_at_a_temporary_name",
       {"x.dat", "x.part/inside/y"},
       "\n  x.part: a folder at the temporary name under which x.dat is downloaded"},
  };
  for (const Row& row : rows) {
    const std::string folder = std::string("rows/") + row.name;
    write(folder + "/Game", "g", 0755);
    for (const std::string& file : row.files) write(folder + "/" + file, "x");
    const Result<std::vector<FileEntry>> files = list_release_files(path(folder));
    ASSERT_FALSE(files.ok()) << row.name;
    EXPECT_NE(files.error().find("1 of its entries"), std::string::npos) << files.error();
    EXPECT_NE(files.error().find(row.named), std::string::npos) << row.name << "\n"
                                                                << files.error();
  }
}

TEST_F(PublishFolder, OutputIntoAMissingFolderNamesIt) {
  write("rel/x", "x");
  EXPECT_TRUE(check_output_folder("manifest.json").ok());
  EXPECT_TRUE(check_output_folder(path("rel/manifest.json")).ok());
  EXPECT_EQ(check_output_folder(path("missing/deeper/manifest.json")).error(),
            "cannot write " + path("missing/deeper/manifest.json") + ": the folder " +
                path("missing/deeper") + " does not exist");
  EXPECT_EQ(
      check_output_folder(path("rel/x/manifest.json")).error(),
      "cannot write " + path("rel/x/manifest.json") + ": " + path("rel/x") + " is not a folder");
}

TEST_F(PublishFolder, RefusesWhatIsNotAFolder) {
  write("file", "x");
  // Both cases have to be errors; an empty list would look like a release without files.
  EXPECT_FALSE(list_release_files(path("file")).ok());
  EXPECT_FALSE(list_release_files(path("missing")).ok());
}

// The launch path must equal a listed path exactly: other letter case, a folder or a leading ./
// does not match. Only a listed file is then checked for its exec bit, which is why data.pak gets
// a different message. The digests are empty, so the check does not depend on hashing.
TEST(CheckLaunch, NeedsAnExecutableFileOfTheRelease) {
  const std::vector<FileEntry> files = {{"bin/Game", 1, "", true}, {"data.pak", 1, "", false}};
  EXPECT_TRUE(check_launch(files, "bin/Game").ok());
  const struct {
    const char* name;
    const char* launch;
    const char* error_part;
  } rows[] = {
      {"not_listed", "bin/game", "not a file of the release folder"},
      {"folder_given", "bin", "not a file of the release folder"},
      {"dot_slash_form", "./bin/Game", "not a file of the release folder"},
      {"not_executable", "data.pak", "not executable"},
  };
  for (const auto& row : rows) {
    const Status status = check_launch(files, row.launch);
    ASSERT_FALSE(status.ok()) << row.name;
    EXPECT_NE(status.error().find(row.error_part), std::string::npos) << row.name;
  }
}

TEST_F(PublishFolder, HashesEachFileAndNoticesAChangedOne) {
  write("rel/abc", "abc");
  write("rel/empty", "");
  // Not const, because hashing writes the digests into these same entries.
  Result<std::vector<FileEntry>> files = list_release_files(path("rel"));
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_TRUE(hash_release_files(path("rel"), files.value()).ok());
  // FIPS 180-2 example digest for "abc", and the digest of no bytes.
  EXPECT_EQ(files.value()[0].sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(files.value()[1].sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  write("rel/abc", "abcd");
  // The list still says 3 bytes from the first listing while the file now has 4. The list is
  // deliberately not refreshed, as a new listing would hide the change.
  const Status changed = hash_release_files(path("rel"), files.value());
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().find("changed while it was being read"), std::string::npos);

  fs::remove(path("rel/abc"));
  const Status gone = hash_release_files(path("rel"), files.value());
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("cannot read"), std::string::npos);
}

TEST_F(PublishFolder, IndexesFilesOfOneMebibyteOrMoreInTheSameRead) {
  write("rel/data/world.pak", test::pseudo_random_bytes(1, 3 << 20));
  write("rel/exactly_1_MiB", test::pseudo_random_bytes(2, 1 << 20));
  write("rel/a_byte_less", test::pseudo_random_bytes(3, (1 << 20) - 1));
  write("rel/empty", "");
  Result<std::vector<FileEntry>> files = list_release_files(path("rel"));
  ASSERT_TRUE(files.ok()) << files.error();
  std::vector<FileEntry> plain = files.value();
  ASSERT_TRUE(hash_release_files(path("rel"), plain).ok());

  fs::create_directories(path("out"));  // where the manifest goes
  const Result<WrittenIndexes> written =
      hash_and_index_release_files(path("rel"), files.value(), path("out/chunks"));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(written->notes.empty());
  EXPECT_EQ(written->count, 2u);
  std::uint64_t index_bytes = 0;
  std::uint64_t file_bytes = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const FileEntry& entry = files.value()[i];
    SCOPED_TRACE(entry.path);
    EXPECT_EQ(entry.sha256, plain[i].sha256);  // the same digests as without indexes
    EXPECT_FALSE(plain[i].chunks.has_value());
    file_bytes += entry.size;
    ASSERT_EQ(entry.chunks.has_value(), entry.size >= (1u << 20));
    if (!entry.chunks) continue;
    // Named by its own digest, served to everyone, and the index of this very file.
    const std::string index = read("out/" + chunk_index_path(entry.chunks->sha256));
    EXPECT_EQ(index.size(), entry.chunks->size);
    EXPECT_EQ(digest_of(index), entry.chunks->sha256);
    struct stat info {};
    ASSERT_EQ(::stat(path("out/" + chunk_index_path(entry.chunks->sha256)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const Result<ChunkIndex> read_back = read_chunk_index(index, entry.size);
    ASSERT_TRUE(read_back.ok()) << read_back.error();
    const std::string content = read("rel/" + entry.path);
    std::size_t at = 0;
    for (const ChunkRecord& chunk : read_back->chunks) {
      EXPECT_EQ(digest_hex(chunk.sha256), digest_of(content.substr(at, chunk.length)));
      at += chunk.length;
    }
    index_bytes += index.size();
  }
  EXPECT_EQ(written->bytes, index_bytes);
  EXPECT_LE(index_bytes * 100, file_bytes);  // at most 1 % on top of the release
  EXPECT_EQ(std::distance(fs::directory_iterator(path("out/chunks")), fs::directory_iterator()), 2);

  // Published again: the same names, the indexes already there left as they are.
  std::vector<FileEntry> again = files.value();
  const Result<WrittenIndexes> rewritten =
      hash_and_index_release_files(path("rel"), again, path("out/chunks"));
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  EXPECT_EQ(again, files.value());
  EXPECT_EQ(std::distance(fs::directory_iterator(path("out/chunks")), fs::directory_iterator()), 2);

  // An index damaged under its right name is written anew, as it was.
  const auto indexed = std::find_if(files->begin(), files->end(), [](const FileEntry& entry) {
    return entry.chunks.has_value();
  });
  ASSERT_NE(indexed, files->end());
  const std::string index_name = "out/" + chunk_index_path(indexed->chunks->sha256);
  const std::string intact = read(index_name);
  const struct {
    const char* name;
    std::string damaged;
  } damages[] = {
      {"a byte changed",
       intact.substr(0, 30) + static_cast<char>(intact[30] ^ 1) + intact.substr(31)},
      {"cut short", intact.substr(0, intact.size() - 1)},
      {"a byte more", intact + "x"},
      {"empty", ""},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    write(index_name, damage.damaged);
    std::vector<FileEntry> repaired = files.value();
    const Result<WrittenIndexes> republished =
        hash_and_index_release_files(path("rel"), repaired, path("out/chunks"));
    ASSERT_TRUE(republished.ok()) << republished.error();
    EXPECT_EQ(repaired, files.value());
    // By digest: a diff of the bytes says little.
    EXPECT_EQ(digest_of(read(index_name)), digest_of(intact));
  }

  // Where the folder cannot be made, publishing stops with the reason; a folder that is not
  // there around it (a mistyped --out) is not made either.
  write("blocked", "a file, not a folder");
  for (const std::string& folder : {path("blocked/chunks"), path("missing/chunks")}) {
    std::vector<FileEntry> blocked = plain;
    const Result<WrittenIndexes> failed =
        hash_and_index_release_files(path("rel"), blocked, folder);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("cannot create " + folder + ": ", 0), 0u) << failed.error();
  }
  EXPECT_FALSE(fs::exists(path("missing")));
}

// Lines are trimmed at both ends, and those left empty are dropped. Trimming covers the carriage
// return of CRLF files and also Unicode spaces such as U+3000 and U+00A0, while spaces inside a
// line stay as they are. A byte order mark at the start is not part of the first entry.
TEST(ParseNews, OneEntryPerNonBlankLine) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> news;
  } rows[] = {
      {"empty", "", {}},
      {"plain", "One\nTwo\n", {"One", "Two"}},
      {"no_final_break", "One\nTwo", {"One", "Two"}},
      {"crlf", "One\r\nTwo\r\n", {"One", "Two"}},
      {"blank_and_space_lines", "\n  \nOne\n\t\r\n\nTwo\n\n", {"One", "Two"}},
      {"trimmed", "  One  \n\u3000Two\u00a0\n", {"One", "Two"}},
      {"inner_space_kept", "New  map:\tOld Town", {"New  map:\tOld Town"}},
      {"byte_order_mark", "\xEF\xBB\xBFOne\n", {"One"}},
      {"non_ascii", "Été — «nouveau»", {"Été — «nouveau»"}},
  };
  for (const auto& row : rows) {
    const Result<std::vector<std::string>> news = parse_news(row.text);
    ASSERT_TRUE(news.ok()) << row.name << ": " << news.error();
    EXPECT_EQ(news.value(), row.news) << row.name;
  }
  // C3 opens a two-byte sequence, but 28 is no continuation byte. One such line fails the whole
  // text, and the message counts lines from 1.
  const Result<std::vector<std::string>> bad = parse_news("fine\nbad \xC3\x28 byte\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "line 2 is not valid UTF-8");
}

// Holds values that are easily damaged on the way through JSON: accented text, quotes, a
// backslash, the largest 64-bit size and an empty file. Both save tests use it.
Manifest sample_manifest() {
  Manifest manifest;
  manifest.version = "1.2.0";
  manifest.news = {"Été", "Two \"quoted\" \\ words"};
  PlatformBuild build;
  build.launch = "bin/Game";
  build.files = {{"bin/Game", 18446744073709551615ULL, std::string(64, 'a'), true},
                 {"maps/Old Town.map", 0, std::string(64, 'b'), false}};
  manifest.platforms.emplace("macos", build);
  return manifest;
}

TEST_F(PublishFolder, SavesAManifestThatReadsBackAndReplacesTheOldOne) {
  write("manifest.json", "old");
  const Manifest manifest = sample_manifest();
  ASSERT_TRUE(save_manifest(manifest, path("manifest.json")).ok());

  FileSource source(path("manifest.json"));
  const Result<Manifest> back = read_manifest(source);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), manifest);
  struct stat info {};
  ASSERT_EQ(::stat(path("manifest.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Nothing but the manifest is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(PublishFolder, AFailedSaveKeepsTheOldManifest) {
  write("manifest.json", "old");
  Manifest unwritable = sample_manifest();
  unwritable.news.push_back("bad \xff");  // JSON cannot carry it
  // A record that cannot be written as JSON must fail before the existing file is touched; the
  // next line checks its content.
  EXPECT_FALSE(save_manifest(unwritable, path("manifest.json")).ok());
  EXPECT_EQ(read("manifest.json"), "old");

  fs::create_directories(path("taken"));
  // A folder already stands at the target here, and in the next call the parent folder is absent.
  EXPECT_FALSE(save_manifest(sample_manifest(), path("taken")).ok());
  EXPECT_FALSE(save_manifest(sample_manifest(), path("missing/manifest.json")).ok());
  // The two entries are manifest.json and the folder taken, so the failed saves left no temporary
  // file and did not create the absent folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

TEST(PrintableName, EscapesWhatATerminalShouldNotSee) {
  const struct {
    std::string text;
    std::string shown;
  } rows[] = {
      {"plain/Old Town.map", "plain/Old Town.map"},
      {"Été", "Été"},
      {"bad\xff", "bad\\xFF"},
      {"cut\xC3", "cut\\xC3"},
      {"line\nbreak\x1b[0m", "line\\x0Abreak\\x1B[0m"},
      // C1 controls (U+0080-U+009F) byte by byte, like C0: NEL ends a line on some terminals,
      // CSI starts an escape sequence; U+00A0 is printable.
      {"next\xC2\x85line", "next\\xC2\\x85line"},
      {"csi\xC2\x9Bm", "csi\\xC2\\x9Bm"},
      {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
      {"no\xC2\xA0space", "no\xC2\xA0space"},
  };
  for (const auto& row : rows) EXPECT_EQ(escape_unprintable(row.text), row.shown) << row.shown;
}

}  // namespace
}  // namespace ombrel
