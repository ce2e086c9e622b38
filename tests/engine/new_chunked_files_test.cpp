// New files with chunk indexes in a later release, once the store holds the indexes of the
// installed files: their indexes are fetched several at once, each once; the files no installed
// file helps are downloaded together as any others, one made of an installed file's chunks is
// still patched, and an index that cannot be had only costs its file a whole download.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chunks/chunker.h"
#include "reuse_fixture.h"
#include "support/random_bytes.h"

namespace ombrel::test {
namespace {

constexpr std::size_t BIG = 4 << 20;
constexpr std::size_t NEW_SIZE = 1'100 * 1024;

class NewChunkedFilesTest : public ReuseTest {
 protected:
  // Installs the first release, so the store holds the index of data/base.pak, and serves the
  // second: the first's files, `extra`, and `count` new files of random bytes.
  void install_then_publish(std::size_t count, const std::vector<ReleaseFile>& extra = {}) {
    publish_release("1.0", first);
    Lines install;
    ASSERT_EQ(run_with(install).phase, Phase::Ready);
    second = first;
    second.insert(second.end(), extra.begin(), extra.end());
    for (std::size_t i = 0; i < count; ++i) {
      added.push_back(
          {fmt::format("data/new{:02}.pak", i), pseudo_random_bytes(100 + i, NEW_SIZE)});
    }
    second.insert(second.end(), added.begin(), added.end());
    publish_release("2.0", second);
    server.reset_counts();
    index_overlap.reset();
    file_overlap.reset();
    sent = 0;
    latency_ms = 30;
  }

  // The second release's run; `most_in_flight` is the pass's figure.
  LauncherState run_second(Lines& lines) {
    lines.on_event = [this](const Event& event) {
      if (const auto* done = std::get_if<DownloadsFinished>(&event)) {
        most_in_flight = done->most_in_flight;
      }
    };
    return run_with(lines);
  }

  [[nodiscard]] static std::string index_path(const std::string& content) {
    return "/chunks/" + sha256_hex(index_bytes(content));
  }

  // The index and file bytes of the added files, each sent once.
  [[nodiscard]] std::uint64_t added_bytes() const {
    std::uint64_t bytes = 0;
    for (const ReleaseFile& file : added)
      bytes += file.content.size() + index_bytes(file.content).size();
    return bytes;
  }

  const std::string base = pseudo_random_bytes(41, BIG);
  const std::vector<ReleaseFile> first = {{"bin/game", "#!/bin/sh\n", true},
                                          {"data/base.pak", base}};
  std::vector<ReleaseFile> added;
  std::vector<ReleaseFile> second;
  std::size_t most_in_flight = 0;
};

TEST_F(NewChunkedFilesTest, NewFilesNoInstalledFileHelpsAreFetchedTogether) {
  // More than one window of indexes: the client's 16 transfers, then the rest.
  install_then_publish(20);
  Lines lines;
  const LauncherState s = run_second(lines);
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  expect_installed(second);
  for (const ReleaseFile& file : added) {
    EXPECT_EQ(server.requests(index_path(file.content)), 1) << file.path;
    EXPECT_EQ(server.requests("/macos/" + file.path), 1) << file.path;
  }
  EXPECT_EQ(sent.load(), added_bytes());
  EXPECT_GT(index_overlap.most(), 1);
  EXPECT_GT(file_overlap.most(), 1);
  EXPECT_GT(most_in_flight, 1u);
  EXPECT_TRUE(lines.starting("patch: ").empty());
  EXPECT_EQ(lines.starting("download: data/new").size(), added.size());
  EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
  EXPECT_EQ(s.reused_bytes, 0u);
}

// Among new files of random bytes, one is the installed file with 64 bytes changed: it is
// patched from that file with the index read with the others', not asked for again.
TEST_F(NewChunkedFilesTest, AFileMadeOfInstalledChunksIsStillPatched) {
  const std::string derived = edited(base, BIG / 2, 64);
  install_then_publish(3, {{"data/derived.pak", derived}});
  Lines lines;
  const LauncherState s = run_second(lines);
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  expect_installed(second);
  EXPECT_EQ(server.requests(index_path(derived)), 1);
  const std::vector<std::string> patched = lines.starting("patch: data/derived.pak: ");
  ASSERT_EQ(patched.size(), 1u);
  // The index and the one run of chunks the edit touched.
  EXPECT_NE(patched[0].find(" in 2 requests, "), std::string::npos) << patched[0];
  EXPECT_NE(patched[0].find(" from data/base.pak "), std::string::npos) << patched[0];
  const std::uint64_t derived_most = index_bytes(derived).size() + 2 * CHUNK_MAX_SIZE;
  EXPECT_LE(sent.load(), added_bytes() + derived_most);
  EXPECT_GE(s.reused_bytes, BIG - 2 * CHUNK_MAX_SIZE);
  EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
  EXPECT_EQ(lines.starting("download: data/new").size(), added.size());
}

// The index of a file that would be patched and of one that would not are missing: both are
// downloaded whole, the log says why, and every file is exact.
TEST_F(NewChunkedFilesTest, AMissingIndexCostsOnlyAWholeDownload) {
  const std::string derived = edited(base, BIG / 2, 64);
  install_then_publish(3, {{"data/derived.pak", derived}});
  server.fail(index_path(derived), 404);
  server.fail(index_path(added[1].content), 404);
  Lines lines;
  const LauncherState s = run_second(lines);
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  expect_installed(second);
  for (const std::string& path : std::vector<std::string>{"data/derived.pak", "data/new01.pak"}) {
    EXPECT_EQ(lines
                  .starting("patch: " + path +
                            ": downloading the whole file instead: the chunk "
                            "index could not be fetched: HTTP status 404")
                  .size(),
              1u)
        << path;
    EXPECT_EQ(lines.starting("download: " + path + ", ").size(), 1u) << path;
    EXPECT_EQ(server.requests("/macos/" + path), 1) << path;
  }
  EXPECT_EQ(server.requests(index_path(derived)), 1);
  EXPECT_EQ(lines.starting("patch: ").size(), 2u);
  EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
  EXPECT_EQ(s.reused_bytes, 0u);
}

}  // namespace
}  // namespace ombrel::test
