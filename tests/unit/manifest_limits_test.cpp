// What a hostile manifest can make the reader hold is capped: each cap fails the read with a
// message instead of an allocation in proportion to the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/json_reader.h"
#include "formats/manifest.h"

namespace ombrel {
namespace {

// `head`, then `unit` `count` times, then `tail`, produced as read: a huge document costs nothing.
class RepeatSource final : public ByteSource {
 public:
  RepeatSource(std::string head, std::string unit, std::uint64_t count, std::string tail)
      : head_(std::move(head)), unit_(std::move(unit)), count_(count), tail_(std::move(tail)) {}

  ReadOutcome read(char* buffer, std::size_t capacity) override {
    std::size_t n = 0;
    while (n < capacity) {
      if (pending_.empty()) {
        if (!head_.empty()) {
          pending_ = std::exchange(head_, {});
        } else if (count_ > 0) {
          --count_;
          pending_ = unit_;
        } else if (!tail_.empty()) {
          pending_ = std::exchange(tail_, {});
        } else {
          break;
        }
      }
      const std::size_t k = std::min(capacity - n, pending_.size());
      std::copy_n(pending_.data(), k, buffer + n);
      pending_.erase(0, k);
      n += k;
    }
    return {n, {}};
  }

 private:
  std::string head_, unit_;
  std::uint64_t count_;
  std::string tail_, pending_;
};

TEST(ManifestLimits, EachCapFailsTheRead) {
  const std::string file = R"({"path":"a","size":1,"sha256":"00"})";
  struct {
    const char* name;
    RepeatSource source;
    std::string error_start;
  } rows[] = {
      {"a string past 64 KiB",
       RepeatSource(R"({"version":")", "v", JsonReader::MAX_STRING_BYTES + 1,
                    R"(","platforms":{}})"),
       "Failed to read JSON: string too long at line 1 column "},
      {"a number of 1025 digits",
       RepeatSource(
           R"({"version":"1","platforms":{"macos":{"launch":"a","files":[{"path":"a","size":)", "9",
           JsonReader::MAX_NUMBER_CHARS + 1, R"(,"sha256":"00"}]}}})"),
       "Failed to read JSON: number too long at line 1 column "},
      {"a million and one files",
       RepeatSource(R"({"version":"1","platforms":{"macos":{"launch":"a","files":[)" + file,
                    "," + file, 1'000'000, "]}}}"),
       "Failed to read JSON: too many files (at most 1000000) at line 1 column "},
      {"a document past 256 MiB",
       RepeatSource(R"({"version":"1",)", std::string(4096, ' '),
                    JsonReader::MAX_DOCUMENT_BYTES / 4096 + 1, R"("platforms":{}})"),
       "Failed to read JSON: document too large at line 1 column "},
  };
  for (auto& row : rows) {
    const Result<Manifest> read = read_manifest(row.source);
    ASSERT_FALSE(read.ok()) << row.name;
    EXPECT_EQ(read.error().rfind(row.error_start, 0), 0u) << row.name << ": " << read.error();
  }
}

// Reads at most `limit` bytes at a time from another source.
class SmallReads final : public ByteSource {
 public:
  SmallReads(ByteSource& inner, std::size_t limit) : inner_(inner), limit_(limit) {}
  ReadOutcome read(char* buffer, std::size_t capacity) override {
    return inner_.read(buffer, std::min(capacity, limit_));
  }

 private:
  ByteSource& inner_;
  std::size_t limit_;
};

// A cap's error names the same place however the body arrives: the whole read and reads of a few
// bytes at a time agree to the column.
TEST(ManifestLimits, ACapsErrorDoesNotDependOnHowTheBodyArrives) {
  struct Case {
    const char* name;
    std::string head, unit;
    std::uint64_t count;
    std::string tail;
    std::size_t small_read;
  };
  const Case cases[] = {
      {"plain characters", R"({"version":")", "v", JsonReader::MAX_STRING_BYTES + 9,
       R"(","platforms":{}})", 3},
      {"escapes", R"({"version":")", R"(\u00e9)", JsonReader::MAX_STRING_BYTES / 2 + 5,
       R"(","platforms":{}})", 5},
      {"the document", R"({"version":"1",)", std::string(4096, ' '),
       JsonReader::MAX_DOCUMENT_BYTES / 4096 + 1, R"("platforms":{}})", 4099},
  };
  for (const Case& c : cases) {
    RepeatSource whole(c.head, c.unit, c.count, c.tail);
    RepeatSource repeated(c.head, c.unit, c.count, c.tail);
    SmallReads pieces(repeated, c.small_read);
    const Result<Manifest> read_whole = read_manifest(whole);
    const Result<Manifest> read_in_pieces = read_manifest(pieces);
    ASSERT_FALSE(read_whole.ok()) << c.name;
    ASSERT_FALSE(read_in_pieces.ok()) << c.name;
    EXPECT_EQ(read_whole.error(), read_in_pieces.error()) << c.name;
  }
}

// Just below each cap a manifest still reads.
TEST(ManifestLimits, AtTheCapsAManifestReads) {
  RepeatSource longest(R"({"version":")", "v", JsonReader::MAX_STRING_BYTES,
                       R"(","platforms":{}})");
  const Result<Manifest> read = read_manifest(longest);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().version.size(), JsonReader::MAX_STRING_BYTES);
}

}  // namespace
}  // namespace ombrel
