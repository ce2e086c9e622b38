#include "formats/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/byte_source.h"

namespace ombrel {
namespace {

// Delivers the document at most `chunk` bytes per read, then, if given, fails with `error`
// instead of ending: a body whose connection times out.
class ChunkedSource final : public ByteSource {
 public:
  // Only a view of the text is kept, so the string behind `data` must outlive the source.
  ChunkedSource(std::string_view data, std::size_t chunk, std::optional<std::string> error = {})
      : data_(data), chunk_(chunk), error_(std::move(error)) {}
  // Each call hands over the smallest of the caller's room, the chunk size and what is left, so
  // the end of the document is reached when that minimum is 0.
  ReadOutcome read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk_, data_.size()});
    // The failure is reported only once the text is used up, so the reader has seen the whole
    // document before it. With no error set, the same situation returns zero bytes and no error,
    // which marks a normal end.
    if (n == 0 && error_.has_value()) return {0, error_.value()};
    std::copy_n(data_.data(), n, buffer);
    // Moving the view forward is the only record of progress, so a source can be read through
    // once. With a chunk size of 1, the 21-byte document of stream_error_passes_through takes 21
    // reads before the error.
    data_.remove_prefix(n);
    return {n, {}};
  }

 private:
  std::string_view data_;
  std::size_t chunk_;
  std::optional<std::string> error_;
};

// One row of the table. The name becomes part of a test name, so GoogleTest requires it to be
// unique and made of ASCII letters, digits and underscores.
struct ManifestCase {
  std::string name;
  std::string document;
  std::variant<Manifest, std::string> expected;  // the record, or the exact error text
  std::optional<std::string> stream_error = {};  // the body fails after the document
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ManifestCase. It makes a failing row show its name instead of a dump of the object's bytes.
void PrintTo(const ManifestCase& c, std::ostream* os) {
  *os << c.name;
}

// The values follow the member order of FileEntry, and the chunk index stays unset. The default
// for `exec` is also what the reader must give when the document leaves that member out, as the
// row exec_missing checks.
FileEntry file(std::string path, std::uint64_t size, std::string sha, bool exec = false) {
  return {std::move(path), size, std::move(sha), exec};
}

// Works on its own copy of the entry, so it can wrap a call to file() directly. Digest comes
// before size here, the other way round from file().
FileEntry with_index(FileEntry entry, std::string sha, std::uint64_t size) {
  entry.chunks = ChunkIndexRef{std::move(sha), size};
  return entry;
}

// The reader demands 64 hexadecimal digits for the digest of a chunk index, and 64 times 'a' meets
// that. The parentheses matter: in braces, 64 and 'a' would be taken as two characters.
const std::string INDEX_DIGEST(64, 'a');

// Expected record for the documents made by with_entry: one platform "macos", launch "g", no
// launcher and no news. Changing any of these here without changing the JSON there breaks the rows
// that compare the two.
Manifest with_files(std::vector<FileEntry> files, std::string version = "1") {
  Manifest m;
  m.version = std::move(version);
  m.platforms["macos"] = PlatformBuild{"g", std::move(files), std::nullopt};
  return m;
}

Manifest with_store(std::string store) {
  Manifest m = with_files({});
  m.platforms["macos"].store = std::move(store);
  return m;
}

Manifest with_launcher(std::optional<std::uint64_t> size) {
  Manifest m = with_files({});
  m.platforms["macos"].launcher = LauncherBuild{"0.2", "L", "ab", size};
  return m;
}

std::string launcher_doc(const std::string& launcher) {
  return R"({"version":"1","platforms":{"macos":{"launch":"g","files":[],"launcher":)" + launcher +
         "}}}";
}

std::string store_doc(const std::string& store) {
  return R"({"version":"1","platforms":{"macos":{"launch":"g","files":[],"store":")" + store +
         R"("}}})";
}

std::string store_error(const std::string& store, int column) {
  return "Failed to read JSON: invalid value: string \"" + store +
         "\", expected a relative folder of plain names ending in \"/\" at line 1 column " +
         std::to_string(column);
}

// The least a document can state: a version and an empty platforms map. It is also the expected
// result where everything else in the document is skipped, as in nesting_within_limit.
Manifest empty_manifest() {
  Manifest m;
  m.version = "1";
  return m;
}

// A manifest whose only file entry is `entry`.
std::string with_entry(const std::string& entry) {
  // The text before the entry is 59 characters long, so the entry starts at column 60. That
  // explains the expected columns: the three characters of "a" in entry_not_a_record end at column
  // 62. Any change to this prefix shifts the column in each row that uses it and expects an error.
  return R"({"version":"1","platforms":{"macos":{"launch":"g","files":[)" + entry + "]}}}";
}

// Adds the prefix that the reader puts before its own parse errors. Errors of the byte source come
// through without it, so the two stream_error rows spell out their text instead of calling this.
std::string error(const std::string& message) {
  return "Failed to read JSON: " + message;
}

// The arrays sit under the unknown key "x", so this exercises the skipping of values. The object
// counts as a level too: with 127 arrays there are 128 levels and the document reads. The prefix
// has 34 characters, so the error at column 162 falls on the 128th bracket, which would open level
// 129.
std::string nested_arrays(int depth) {
  return R"({"version":"1","platforms":{},"x":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

std::vector<ManifestCase> cases() {
  Manifest full;
  full.version = "2.4.1";
  full.news = {"New moon event", "Fixed \"quotes\" \\ and é"};
  full.platforms["macos"] =
      PlatformBuild{"bin/ombrel",
                    {file("bin/ombrel", 1048576, "AB12", true), file("data/world.pak", 0, "cd34")},
                    LauncherBuild{"0.1.8", "launcher/0.1.8/OmbrelLauncher", "ef56"}};
  full.platforms["windows"] = PlatformBuild{"ombrel.exe", {}, std::nullopt};

  Manifest decoded = empty_manifest();
  decoded.news = {std::string("tab\t nl\n slash/ u00e9\xC3\xA9 clef\xF0\x9D\x84\x9E nul") + '\0' +
                  "!"};

  Manifest later_wins = empty_manifest();
  later_wins.platforms["macos"] = PlatformBuild{"second", {}, std::nullopt};

  return {
      {"full_object_form",
       R"({"version": "2.4.1",
           "news": ["New moon event", "Fixed \"quotes\" \\ and é"],
           "platforms": {
             "macos": {"launch": "bin/ombrel",
                       "files": [{"path": "bin/ombrel", "size": 1048576, "sha256": "AB12", "exec": true},
                                 {"sha256": "cd34", "size": 0, "path": "data/world.pak", "exec": false}],
                       "launcher": {"version": "0.1.8", "url": "launcher/0.1.8/OmbrelLauncher", "sha256": "ef56"}},
             "windows": {"launch": "ombrel.exe", "files": [], "launcher": null}}}
)",
       full},
      {"news_missing", R"({"version":"1","platforms":{}})", empty_manifest()},
      {"news_null", R"({"version":"1","news":null,"platforms":{}})",
       error("invalid type: null, expected a sequence at line 1 column 26")},
      {"news_item_not_string", R"({"version":"1","news":["a",7],"platforms":{}})",
       error("invalid type: integer `7`, expected a string at line 1 column 28")},
      {"launcher_missing", R"({"version":"1","platforms":{"macos":{"launch":"g","files":[]}}})",
       with_files({})},
      {"launcher_null",
       R"({"version":"1","platforms":{"macos":{"launch":"g","files":[],"launcher":null}}})",
       with_files({})},
      {"launcher_empty_object",
       R"({"version":"1","platforms":{"macos":{"launch":"g","files":[],"launcher":{}}}})",
       error("missing field `version` at line 1 column 74")},
      // The build's size came later: read when given, and the array form stays at three.
      {"launcher_with_size", launcher_doc(R"({"version":"0.2","url":"L","sha256":"ab","size":7})"),
       with_launcher(7)},
      {"launcher_without_size", launcher_doc(R"({"version":"0.2","url":"L","sha256":"ab"})"),
       with_launcher(std::nullopt)},
      {"launcher_array_of_three", launcher_doc(R"(["0.2","L","ab"])"), with_launcher(std::nullopt)},
      {"launcher_array_of_four", launcher_doc(R"(["0.2","L","ab",7])"),
       error("trailing characters at line 1 column 89")},
      {"launcher_size_as_string",
       launcher_doc(R"({"version":"0.2","url":"L","sha256":"ab","size":"7"})"),
       error("invalid type: string \"7\", expected u64 at line 1 column 123")},
      {"exec_missing", with_entry(R"({"path":"a","size":1,"sha256":"s"})"),
       with_files({file("a", 1, "s")})},
      {"exec_null", with_entry(R"({"path":"a","size":1,"sha256":"s","exec":null})"),
       error("invalid type: null, expected a boolean at line 1 column 104")},
      {"exec_as_number", with_entry(R"({"path":"a","size":1,"sha256":"s","exec":1})"),
       error("invalid type: integer `1`, expected a boolean at line 1 column 101")},
      {"size_negative", with_entry(R"({"path":"a","size":-1,"sha256":"s"})"),
       error("invalid value: integer `-1`, expected u64 at line 1 column 80")},
      {"size_fraction", with_entry(R"({"path":"a","size":1.5,"sha256":"s"})"),
       error("invalid type: floating point `1.5`, expected u64 at line 1 column 81")},
      {"size_exponent", with_entry(R"({"path":"a","size":1e3,"sha256":"s"})"),
       error("invalid type: floating point `1000.0`, expected u64 at line 1 column 81")},
      {"size_largest_u64", with_entry(R"({"path":"a","size":18446744073709551615,"sha256":"s"})"),
       with_files({file("a", 18446744073709551615ULL, "s")})},
      {"size_beyond_u64", with_entry(R"({"path":"a","size":18446744073709551616,"sha256":"s"})"),
       error("invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 "
             "column 98")},
      {"size_negative_zero", with_entry(R"({"path":"a","size":-0,"sha256":"s"})"),
       error("invalid type: floating point `-0.0`, expected u64 at line 1 column 80")},
      // JSON allows no leading zero: the reading stops at the digit after it.
      {"size_leading_zero", with_entry(R"({"path":"a","size":01,"sha256":"s"})"),
       error("invalid number at line 1 column 80")},
      {"size_most_negative_i64",
       with_entry(R"({"path":"a","size":-9223372036854775808,"sha256":"s"})"),
       error("invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 98")},
      {"size_below_i64", with_entry(R"({"path":"a","size":-9223372036854775809,"sha256":"s"})"),
       error("invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 "
             "column 98")},
      {"size_tiny_fraction", with_entry(R"({"path":"a","size":1e-400,"sha256":"s"})"),
       error("invalid type: floating point `0.0`, expected u64 at line 1 column 84")},
      {"size_beyond_double", with_entry(R"({"path":"a","size":1e400,"sha256":"s"})"),
       error("number out of range at line 1 column 83")},
      {"size_as_boolean", with_entry(R"({"path":"a","size":true,"sha256":"s"})"),
       error("invalid type: boolean `true`, expected u64 at line 1 column 82")},
      {"size_as_object", with_entry(R"({"path":"a","size":{},"sha256":"s"})"),
       error("invalid type: map, expected u64 at line 1 column 79")},
      {"size_as_string", with_entry(R"({"path":"a","size":"3","sha256":"s"})"),
       error("invalid type: string \"3\", expected u64 at line 1 column 81")},
      {"key_in_other_case_is_unknown", with_entry(R"({"Path":"a","size":1,"sha256":"s"})"),
       error("missing field `path` at line 1 column 93")},
      {"duplicate_sha256", with_entry(R"({"path":"a","size":1,"sha256":"s","sha256":"t"})"),
       error("duplicate field `sha256` at line 1 column 101")},
      {"entry_array_of_three", with_entry(R"(["a",1,"s"])"), with_files({file("a", 1, "s")})},
      {"entry_array_of_four", with_entry(R"(["a",1,"s",true])"),
       with_files({file("a", 1, "s", true)})},
      {"entry_array_of_two", with_entry(R"(["a",1])"),
       error("invalid length 2, expected struct FileEntry with 4 elements at line 1 column 66")},
      {"entry_array_of_five", with_entry(R"(["a",1,"s",true,5])"),
       error("trailing characters at line 1 column 76")},
      // The store: a plain relative folder ending in "/", or nothing; it becomes part of every
      // file's address, so anything else refuses the manifest.
      {"store_named",
       R"({"version":"1","platforms":{"macos":{"launch":"g","files":[],"store":"a/files-2_x/"}}})",
       with_store("a/files-2_x/")},
      {"store_null",
       R"({"version":"1","platforms":{"macos":{"launch":"g","files":[],"store":null}}})",
       with_files({})},
      {"store_leaving_the_base", store_doc("files/../../"), store_error("files/../../", 83)},
      {"store_absolute", store_doc("/files/"), store_error("/files/", 78)},
      {"store_with_a_scheme", store_doc("https://cdn.example/"),
       store_error("https://cdn.example/", 91)},
      {"store_without_final_slash", store_doc("files"), store_error("files", 76)},
      {"store_with_a_query", store_doc("files/?x=/"), store_error("files/?x=/", 81)},
      {"store_empty", store_doc(""), store_error("", 71)},
      {"store_not_a_string", store_doc("files/").replace(69, 8, "1"),
       error("invalid type: integer `1`, expected a string at line 1 column 70")},
      // The chunk index member: read in object form only, refused when it is not well formed.
      {"chunks_named",
       with_entry(R"({"path":"a","size":1,"sha256":"s","chunks":{"sha256":")" + INDEX_DIGEST +
                  R"(","size":744}})"),
       with_files({with_index(file("a", 1, "s"), INDEX_DIGEST, 744)})},
      {"chunks_upper_case_and_unknown_member",
       with_entry(R"({"path":"a","size":1,"chunks":{"v":2,"size":0,"sha256":")" +
                  std::string(64, 'F') + R"("},"sha256":"s"})"),
       with_files({with_index(file("a", 1, "s"), std::string(64, 'F'), 0)})},
      {"chunks_null", with_entry(R"({"path":"a","size":1,"sha256":"s","chunks":null})"),
       with_files({file("a", 1, "s")})},
      {"chunks_digest_not_hex",
       with_entry(R"({"path":"a","size":1,"sha256":"s","chunks":{"sha256":")" +
                  std::string(64, 'g') + R"(","size":744}})"),
       error("invalid value: string \"" + std::string(64, 'g') +
             "\", expected 64 hexadecimal digits at line 1 column 178")},
      {"chunks_digest_short",
       with_entry(R"({"path":"a","size":1,"sha256":"s","chunks":{"sha256":"abc","size":744}})"),
       error("invalid value: string \"abc\", expected 64 hexadecimal digits at line 1 column "
             "117")},
      {"chunks_size_missing",
       with_entry(R"({"path":"a","size":1,"sha256":"s","chunks":{"sha256":")" +
                  std::string(64, 'a') + R"("}})"),
       error("missing field `size` at line 1 column 179")},
      {"chunks_not_a_record", with_entry(R"({"path":"a","size":1,"sha256":"s","chunks":"x"})"),
       error("invalid type: string \"x\", expected struct ChunkIndexRef at line 1 column 105")},
      {"entry_not_a_record", with_entry(R"("a")"),
       error("invalid type: string \"a\", expected struct FileEntry at line 1 column 62")},
      {"unknown_keys_skipped_at_every_level",
       R"({"x":{"a":[1,-2.5e-3,true,false,null,{"b":"\u00e9"}]},"version":"1",
           "platforms":{"macos":{"y":[[]],"launch":"g","files":[{"path":"a","z":{},"size":1,"sha256":"s"}]}}})",
       with_files({file("a", 1, "s")})},
      {"empty_platforms", R"({"version":"1","news":[],"platforms":{}})", empty_manifest()},
      {"platform_named_twice_later_wins",
       R"({"version":"1","platforms":{"macos":{"launch":"first","files":[]},"macos":{"launch":"second","files":[]}}})",
       later_wins},
      {"bad_value_in_other_platform",
       R"({"version":"1","platforms":{"macos":{"launch":"g","files":[]},"win":{"launch":1,"files":[]}}})",
       error("invalid type: integer `1`, expected a string at line 1 column 79")},
      {"platforms_as_array", R"({"version":"1","platforms":[]})",
       error("invalid type: sequence, expected a map at line 1 column 28")},
      {"version_missing", R"({"platforms":{}})",
       error("missing field `version` at line 1 column 16")},
      {"manifest_array_form", R"(["1",[],{"macos":["g",[["a",1,"s"]]]}])",
       with_files({file("a", 1, "s")})},
      {"manifest_array_too_short", R"(["1"])",
       error("invalid length 1, expected struct Manifest with 3 elements at line 1 column 5")},
      {"top_level_string", R"("x")",
       error("invalid type: string \"x\", expected struct Manifest at line 1 column 3")},
      {"text_after_document", R"({"version":"1","platforms":{}} x)",
       error("trailing characters at line 1 column 32")},
      {"second_document", "{\"version\":\"1\",\"platforms\":{}}\n{}",
       error("trailing characters at line 2 column 1")},
      {"white_space_after_document", "{\"version\":\"1\",\"platforms\":{}}\r\n\t \n",
       empty_manifest()},
      {"empty_body", "", error("EOF while parsing a value at line 1 column 1")},
      {"truncated_body", R"({"version":"1")",
       error("EOF while parsing an object at line 1 column 15")},
      {"error_on_later_line",
       "{\n  \"version\": \"1\",\n  \"platforms\": {\n    \"macos\": {\"launch\": \"g\", "
       "\"files\": [], \"x\": tru }\n  }\n}",
       error("expected ident at line 4 column 51")},
      {"missing_colon", R"({"version" "1"})", error("expected `:` at line 1 column 12")},
      {"trailing_comma", R"({"version":"1",})", error("trailing comma at line 1 column 16")},
      {"key_not_a_string", R"({"version":"1",1:2})",
       error("key must be a string at line 1 column 16")},
      {"raw_control_in_string", "{\"version\":\"a\tb\"}",
       error("control character (\\u0000-\\u001F) found while parsing a string at line 1 "
             "column 14")},
      {"nul_byte_between_members", std::string("{\"version\":\"1\",\0\"platforms\":{}}", 31),
       error("key must be a string at line 1 column 16")},
      {"invalid_escape", R"({"version":"a\qb"})", error("invalid escape at line 1 column 15")},
      {"escapes_and_surrogate_pair_decoded",
       R"({"version":"1","platforms":{},"news":["tab\t nl\n slash\/ u00e9\u00e9 clef\uD834\udd1e nul\u0000!"]})",
       decoded},
      {"invalid_utf8_byte",
       "{\"version\":\"a\xFF"
       "b\"}",
       error("invalid UTF-8 in string at line 1 column 14")},
      {"overlong_utf8", "{\"version\":\"\xC0\xAF\"}",
       error("invalid UTF-8 in string at line 1 column 13")},
      {"lone_leading_surrogate", R"({"version":"\ud800x"})",
       error("lone leading surrogate in hex escape at line 1 column 19")},
      {"nesting_within_limit", nested_arrays(127), empty_manifest()},
      {"nesting_beyond_limit", nested_arrays(200),
       error("recursion limit exceeded at line 1 column 162")},
      {"stream_error_passes_through", R"({"version":"1","platf)",
       "Operation timed out after 60000 milliseconds with 21 bytes received",
       "Operation timed out after 60000 milliseconds with 21 bytes received"},
      {"stream_error_after_complete_document", R"({"version":"1","platforms":{}})",
       "connection reset", "connection reset"},
  };
}

class ManifestRead : public testing::TestWithParam<ManifestCase> {};

// Reads whole and one byte per read: a token split across reads must not change the outcome.
TEST_P(ManifestRead, GivesRecordOrExactError) {
  const ManifestCase& c = GetParam();
  // One mebibyte is more than the longest document in the table, so the first pass is not split by
  // the chunk size. In the second, each escape and number arrives in pieces; the surrogate pair
  // alone takes 12 reads.
  for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    // Built anew in each pass, because reading uses the source up. The text it points into belongs
    // to the test parameter, which outlives the loop.
    ChunkedSource body(c.document, chunk, c.stream_error);
    const Result<Manifest> got = read_manifest(body);
    // The alternative held by the variant decides which outcome is required: a record means the
    // read must succeed, a string means it must fail.
    if (const auto* expected = std::get_if<Manifest>(&c.expected)) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE(got.value() == *expected);
    } else {
      ASSERT_FALSE(got.ok());
      // The whole text is compared, so a right message at a wrong line or column fails as well.
      EXPECT_EQ(got.error(), std::get<std::string>(c.expected));
    }
  }
}

// The lambda takes the test name from the row, which gives names such as
// Documents/ManifestRead.GivesRecordOrExactError/news_null. Without it the rows would only be
// numbered.
INSTANTIATE_TEST_SUITE_P(Documents, ManifestRead, testing::ValuesIn(cases()),
                         [](const auto& row) { return row.param.name; });

TEST(ManifestWrite, ReadsBackEqualWithPlatformsSorted) {
  Manifest m;
  m.version = "3.0 \"beta\"";
  m.news = {"line\nbreak", "é"};
  m.platforms["macos"] = PlatformBuild{
      "bin/game",
      {file("bin/game", 18446744073709551615ULL, "aa", true),
       with_index(file("x\ty", 0, "bb"), INDEX_DIGEST, 18446744073709551615ULL)},
      LauncherBuild{"0.2.0", "https://example.invalid/l", "cc", 18446744073709551615ULL}};
  m.platforms["linux"] = PlatformBuild{"game", {}, std::nullopt};
  const std::string text = write_manifest(m);
  EXPECT_LT(text.find("\"linux\""), text.find("\"macos\""));
  MemorySource source(text);
  const Result<Manifest> back = read_manifest(source);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back.value() == m);
}

TEST(ManifestWrite, RefusesTextThatIsNotUtf8) {
  // The hex escape ends at the n, which is not a hexadecimal digit, so the path holds the single
  // byte FF, which never occurs in UTF-8.
  Manifest m = with_files({file("bad\xFFname", 1, "s")});
  // Failure is signalled by empty text, with no separate error, so a caller has to check for it
  // before using the result.
  EXPECT_EQ(write_manifest(m), "");
}

}  // namespace
}  // namespace ombrel
