// The update engine's pure helpers: path safety, temporary names, addresses, digests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>

#include "common/file.h"
#include "common/paths.h"
#include "crypto/sha256.h"
#include "net/addresses.h"
#include "release/game_paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "text/utf8.h"

namespace ombrel {
namespace {

TEST(IsSafeRelativePath, Table) {
  struct Row {
    const char* path;
    bool safe;
  };
  const Row rows[] = {
      {"data/world.pak", true},
      {"a//b", true},
      {"a/./b", true},
      {"a/", true},
      {"..a", true},
      {"a..", true},
      {"a\\..\\b", true},
      {"é/x", true},
      {"", false},
      {"/etc/passwd", false},
      {"..", false},
      {".", false},
      {"./a", false},
      {"a/../b", false},
      {"a/..", false},
      {"../a", false},
      {"a//../b", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_safe_relative_path(row.path), row.safe) << row.path;
}

TEST(DownloadTempPath, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"game/data/world.pak", "game/data/world.part"},
      {"game/bin/game", "game/bin/game.part"},
      {"game/.hidden", "game/.hidden.part"},
      {"game/a.tar.gz", "game/a.tar.part"},
      {"game/v1.2/readme", "game/v1.2/readme.part"},
      // Its own extension is "part": the usual rule would name the file itself.
      {"game/data/x.part", "game/data/x.part.partial"},
  };
  for (const auto& [path, temp] : rows) EXPECT_EQ(download_temp_path(path), temp) << path;
}

// A name at the file system's limit has no room for "part": a shorter sibling, still ending in
// ".part", distinct for two names that share their start, never splitting a character.
TEST(DownloadTempPath, NamesAtTheLengthLimitGetAShorterSibling) {
  const std::string fits = "game/" + std::string(250, 'b') + ".pak";  // temporary: 255 bytes
  EXPECT_EQ(download_temp_path(fits), "game/" + std::string(250, 'b') + ".part");

  const std::string long_a = "game/" + std::string(251, 'a') + ".pak";
  const std::string long_b = "game/" + std::string(251, 'a') + ".pal";
  std::string accented = "game/";
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";  // "é", 254 bytes
  accented += "x";
  for (const std::string& path : {long_a, long_b, accented}) {
    const std::string temp = download_temp_path(path);
    EXPECT_EQ(temp.substr(0, 5), "game/") << temp;
    EXPECT_LE(temp.size() - 5, MAX_NAME_BYTES) << temp;
    EXPECT_TRUE(temp.ends_with(".part")) << temp;
    EXPECT_TRUE(is_valid_utf8(temp)) << temp;
    EXPECT_NE(temp, path);
  }
  EXPECT_NE(download_temp_path(long_a), download_temp_path(long_b));
}

// The one decoder behind every UTF-8 check (publish names a file it refuses): only the shortest
// form of a scalar value is valid.
TEST(IsValidUtf8, Table) {
  const std::pair<const char*, bool> rows[] = {
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF, the last code point
      {"\xC0\xAF", false},              // "/" written in two bytes
      {"\xE0\x80\xAF", false},          // "/" written in three bytes
      {"\xF0\x80\x80\xAF", false},      // "/" written in four bytes
      {"\xED\xA0\x80", false},          // U+D800, a surrogate
      {"\xED\xBF\xBF", false},          // U+DFFF
      {"\xF4\x90\x80\x80", false},      // U+110000, past Unicode
      {"\xF8\x88\x80\x80\x80", false},  // a five-byte form
      {"\xC3", false},                  // cut short
      {"\xA9", false},                  // a lone continuation byte
  };
  for (const auto& [text, valid] : rows)
    EXPECT_EQ(is_valid_utf8(text), valid) << escape_unprintable(text);
}

TEST(PercentEncodeSegment, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"Old Town.map", "Old%20Town.map"},
      {"é", "%C3%A9"},
      {"Az09-._~", "Az09-._~"},
      {"100%", "100%25"},
      {"a/b?c#d&e+f", "a%2Fb%3Fc%23d%26e%2Bf"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(percent_encode_segment(in), out) << in;
}

TEST(WithHashQuery, Table) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Row {
    std::string address, sha256, expected;
  };
  const Row rows[] = {
      {"http://h/macos/a", digest, "http://h/macos/a?h=ba7816bf8f01cfea"},
      {"http://h/l?v=2", digest, "http://h/l?v=2&h=ba7816bf8f01cfea"},
      {"http://h/a", "abc", "http://h/a?h=abc"},
      // é's two bytes straddle the 16-byte cut: the cut moves back before it.
      {"http://h/a", "0123456789abcdeé0123", "http://h/a?h=0123456789abcde"},
  };
  for (const Row& row : rows) EXPECT_EQ(with_hash_query(row.address, row.sha256), row.expected);
}

TEST(FileUrl, EncodesEachPieceUnderThePlatform) {
  const test::ScopedEnv base("OMBREL_LAUNCHER_BASE", "https://cdn.example/launcher");
  EXPECT_EQ(file_url("maps/Old Town.map", "ABCDEF0123456789ff"),
            "https://cdn.example/launcher/macos/maps/Old%20Town.map?h=ABCDEF0123456789");
  EXPECT_EQ(file_url("a//b", "00"), "https://cdn.example/launcher/macos/a//b?h=00");
}

TEST(FileUrl, NamesAStoredFileByItsDigest) {
  const test::ScopedEnv base("OMBREL_LAUNCHER_BASE", "https://cdn.example/launcher");
  const std::string digest = "ABCDEF0123456789" + std::string(48, 'f');
  // Named by content: the digest in lower case, no query; the path plays no part.
  EXPECT_EQ(file_url(std::string("files/"), "maps/Old Town.map", digest),
            "https://cdn.example/launcher/files/abcdef0123456789" + std::string(48, 'f'));
  // No store: by path, as before.
  EXPECT_EQ(file_url(std::nullopt, "maps/Old Town.map", digest),
            "https://cdn.example/launcher/macos/maps/Old%20Town.map?h=ABCDEF0123456789");
  // A digest that is not one stays inside the store.
  EXPECT_EQ(file_url(std::string("files/"), "a", "../x"),
            "https://cdn.example/launcher/files/..%2Fx");
}

TEST(Sha256, KnownDigests) {
  // FIPS 180-4 examples.
  Sha256 empty;
  EXPECT_EQ(empty.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  abc.update("a", 1);
  abc.update("bc", 2);
  EXPECT_EQ(abc.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestsMatch, WholeDigestWithoutRegardToCase) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const auto changed = [&abc](std::size_t at) {
    std::string digest = abc;
    digest[at] = digest[at] == '0' ? '1' : '0';
    return digest;
  };
  const struct {
    const char* name;
    std::string a, b;
    bool match;
  } rows[] = {
      {"case differs", "BA7816bf", "ba7816BF", true},
      {"one digit shorter", "ba7816bf", "ba7816b", false},
      {"empty", "", "e3", false},
      {"a letter beyond f differs", "ba7816bg", "ba7816bf", false},
      // The address's "?h=" carries only the first 16 digits; a match needs all 64.
      {"differs at the 17th digit", abc, changed(16), false},
      {"differs at the last digit", abc, changed(63), false},
  };
  for (const auto& row : rows) EXPECT_EQ(digests_match(row.a, row.b), row.match) << row.name;
}

// Hex digits back to the digest: either case, and nothing for a text that is not exactly 64
// hex digits (a digest from verified.json names files to read).
TEST(DigestFromHex, RoundTripsAndRefusesEverythingElse) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::optional<Sha256Digest> digest = digest_from_hex(abc);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest_hex(*digest), abc);
  std::string upper = abc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(digest_from_hex(upper), digest);
  for (const std::string& text :
       {std::string(), abc.substr(1), abc + "0", "g" + abc.substr(1), abc.substr(0, 63) + " ",
        abc.substr(0, 32) + std::string(1, '\0') + abc.substr(33)}) {
    EXPECT_FALSE(digest_from_hex(text)) << text;
  }
}

TEST(Sha256File, ManyBuffersAndUnreadableFiles) {
  const test::TempDir folder;
  const std::string path = folder / "big.bin";
  std::string content;
  for (int i = 0; i < 200'000; ++i) content.push_back(static_cast<char>(i * 7));
  std::ofstream(path, std::ios::binary) << content;

  Sha256 whole;
  whole.update(content.data(), content.size());
  const Result<FileDigest> digest = sha256_file(path);
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(digest->sha256, whole.hex_digest());
  EXPECT_EQ(digest->size, content.size());
  EXPECT_EQ(modified_seconds(folder / "missing"), 0u);
  EXPECT_GT(modified_seconds(path), 1'600'000'000u);
}

// Only a regular file has a digest; nothing else at its name is read, and none of it blocks.
TEST(Sha256File, RefusesWhatIsNotARegularFile) {
  const test::TempDir folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (folder / "zeros").c_str()), 0);
  std::ofstream(folder / "real") << "bytes";
  ASSERT_EQ(::symlink((folder / "real").c_str(), (folder / "link").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    std::string error;
  } rows[] = {
      {"missing", folder / "missing", "No such file or directory"},
      {"folder", folder.path(), "not a regular file"},
      {"FIFO without a writer", folder / "fifo", "not a regular file"},
      {"link to a device", folder / "zeros", "not a regular file"},
      {"link to a regular file", folder / "link", "not a regular file"},
  };
  for (const auto& row : rows) {
    const Result<FileDigest> digest = sha256_file(row.path);
    ASSERT_FALSE(digest.ok()) << row.name;
    EXPECT_EQ(digest.error(), row.error) << row.name;
  }
}

}  // namespace
}  // namespace ombrel
