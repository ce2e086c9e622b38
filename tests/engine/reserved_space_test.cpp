// A large file's space is set aside before its download; a download that ends short of the
// listed size gives back what it did not write, so no allocation hides behind a small file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "engine_fixture.h"
#include "platform/platform.h"
#include "raw_server.h"

namespace ombrel::test {
namespace {

constexpr std::size_t LISTED = 64 << 20;  // far above the size from which space is set aside

// Bytes the file system holds for `path`, and its length; nullopt when it is missing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> held_and_length(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(info.st_blocks) * 512,
                   static_cast<std::uint64_t>(info.st_size)};
}

// Whether this file system sets space aside at all (else there is nothing to give back).
bool reserves_space(const std::string& folder) {
  const std::string probe = folder + "/probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  reserve_file_space(fd, 1 << 20);
  struct stat info {};
  const bool reserved = ::fstat(fd, &info) == 0 && info.st_blocks * 512 >= (1 << 20);
  ::close(fd);
  ::unlink(probe.c_str());
  return reserved;
}

class ReservedSpace : public EngineTest {};

TEST_F(ReservedSpace, AnInterruptedDownloadKeepsOnlyWhatItWrote) {
  ASSERT_EQ(::mkdir(data_dir.c_str(), 0755), 0);
  if (!reserves_space(data_dir)) GTEST_SKIP() << "this file system sets no space aside";
  Manifest manifest = make_manifest("1.0", {{"data/world.pak", "w", false}});
  manifest.platforms["macos"].files[0].size = LISTED;
  serve_manifest(manifest);
  RawServer raw([](RawServer&, int fd) {
    RawServer::send_all(
        fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(LISTED) + "\r\n\r\nten bytes.");
  });
  server.redirect("/macos/data/world.pak", raw.url() + "world.pak");

  const LauncherState s = run();
  ASSERT_EQ(s.phase, Phase::Failed);
  ASSERT_EQ(s.message.rfind("download interrupted: ", 0), 0u) << s.message;
  // The partial file stays for a later run, holding its ten bytes and nothing more.
  const auto part = held_and_length(game_path("data/world.part"));
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->second, 10u);
  EXPECT_LT(part->first, 1u << 20) << "bytes still set aside";
}

// Only the digest decides, so a file shorter than listed can be the right one; it is installed
// holding its own size, not the listed one.
TEST_F(ReservedSpace, AFileShorterThanListedHoldsOnlyItsBytes) {
  ASSERT_EQ(::mkdir(data_dir.c_str(), 0755), 0);
  if (!reserves_space(data_dir)) GTEST_SKIP() << "this file system sets no space aside";
  const std::string content(2 << 20, 's');
  const std::vector<ReleaseFile> release = {{"data/world.pak", content, false}};
  Manifest manifest = make_manifest("1.0", release);
  manifest.platforms["macos"].files[0].size = LISTED;
  publish(manifest, release);

  const LauncherState s = run();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  const auto file = held_and_length(game_path("data/world.pak"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->second, content.size());
  EXPECT_LT(file->first, content.size() + (1u << 20)) << "bytes still set aside";
}

}  // namespace
}  // namespace ombrel::test
