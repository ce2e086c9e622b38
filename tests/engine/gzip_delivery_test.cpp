// Files served gzip-encoded one after another on one connection: each body's length limit
// applies to its decoded bytes, however the reads of the encoded ones split.
#include <filesystem>
#include <random>

#include "engine_fixture.h"

namespace ombrel::test {
namespace {

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

using GzipDeliveryTest = EngineTest;

// Random bytes do not compress: the small file's body on the wire is a little longer than its
// listed size. The failure depended on how the reads split, so the run is repeated.
TEST_F(GzipDeliveryTest, IncompressibleFilesInARowInstall) {
  const std::vector<ReleaseFile> release = {
      {"data/large.bin", random_bytes(200'000, 1), false},
      {"data/small.bin", random_bytes(3'000, 2), false},
  };
  publish(make_manifest("1.0", release), {});
  for (const ReleaseFile& file : release) {
    ASSERT_GT(gzip(file.content).size(), file.content.size());
    server.handle("/macos/" + file.path, [packed = gzip(file.content)](httplib::Response& r) {
      r.set_header("Content-Encoding", "gzip");
      r.set_content(packed, "application/octet-stream");
    });
  }
  for (int round = 0; round < 24; ++round) {
    std::filesystem::remove_all(data_dir);
    const LauncherState s = run();
    ASSERT_EQ(s.phase, Phase::Ready) << "round " << round << ": " << s.message;
    ASSERT_EQ(described_file(game_path("data/small.bin")), describe_content(release[1].content));
    ASSERT_EQ(described_file(game_path("data/large.bin")), describe_content(release[0].content));
  }
}

}  // namespace
}  // namespace ombrel::test
