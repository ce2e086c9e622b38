// Every JSONTestSuite document, read through the manifest reader as the value of an unknown
// key, which the reader skips with full validation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "common/file_source.h"
#include "formats/manifest.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

const fs::path SUITE = fs::path(OMBREL_TEST_DATA) / "formats" / "json-test-suite";
constexpr std::string_view PREFIX = R"({"version":"1","platforms":{},"x": )";
constexpr std::string_view SUFFIX = "}";

// The prefix, the file straight from disk, then the suffix, at most `chunk` bytes per read.
class WrappedFileSource final : public ByteSource {
 public:
  WrappedFileSource(const fs::path& file, std::size_t chunk)
      : head_(PREFIX), file_(file.string()), tail_(SUFFIX), chunk_(chunk) {}
  ReadOutcome read(char* buffer, std::size_t capacity) override {
    capacity = std::min(capacity, chunk_);
    if (ReadOutcome got = head_.read(buffer, capacity); got.bytes > 0) return got;
    if (!file_done_) {
      ReadOutcome got = file_.read(buffer, capacity);
      if (got.failed() || got.bytes > 0) return got;
      file_done_ = true;
    }
    return tail_.read(buffer, capacity);
  }

 private:
  MemorySource head_;
  FileSource file_;
  MemorySource tail_;
  std::size_t chunk_;
  bool file_done_ = false;
};

std::vector<std::string> suite_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SUITE, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[1] == '_' && entry.path().extension() == ".json") {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string test_name(const std::string& file) {
  // Test names allow only letters, digits and '_': spell other bytes in hex ("1.0e+" and "1.0e-"
  // must stay apart).
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : file.substr(0, file.size() - 5)) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '_') {
      name.push_back(c);
    } else {
      name += {'_', HEX[byte >> 4], HEX[byte & 0x0F]};
    }
  }
  return name;
}

class JsonConformance : public testing::TestWithParam<std::string> {};

TEST_P(JsonConformance, AcceptsValidRejectsInvalid) {
  const std::string& name = GetParam();
  ASSERT_TRUE(FileSource((SUITE / name).string()).is_open()) << name;
  std::string first_outcome;
  // Whole buffers, then three bytes per read so every token also gets split.
  for (const std::size_t chunk : {std::size_t{65536}, std::size_t{3}}) {
    WrappedFileSource body(SUITE / name, chunk);
    const Result<Manifest> got = read_manifest(body);
    const std::string outcome = got.ok() ? "accepted" : got.error();
    if (name[0] == 'y') {
      EXPECT_TRUE(got.ok()) << outcome;
    }
    if (name[0] == 'n') {
      ASSERT_FALSE(got.ok()) << "chunk " << chunk;
      EXPECT_EQ(got.error().rfind("Failed to read JSON: ", 0), 0U) << outcome;
    }
    if (first_outcome.empty()) first_outcome = outcome;
    EXPECT_EQ(outcome, first_outcome) << "chunk " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, JsonConformance, testing::ValuesIn(suite_files()),
                         [](const auto& row) { return test_name(row.param); });

}  // namespace
}  // namespace ombrel
