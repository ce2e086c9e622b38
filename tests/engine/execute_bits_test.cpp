// A game program that lost its execute bits gets them back without a download; where the system
// refuses that (a file of another account, a file system that keeps modes), the file is
// downloaded instead of being called correct.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "engine_fixture.h"

namespace ombrel::test {
namespace {

// While set, this program's fchmodat refuses the file of that name.
std::atomic<const char*> refused_mode_change{nullptr};

}  // namespace
}  // namespace ombrel::test

// The check pass calls fchmodat; a refusal cannot be made through the file system as root, so
// this program's fchmodat refuses the armed name and hands everything else to the system.
extern "C" int fchmodat(int folder, const char* path, mode_t mode, int flags) noexcept {
  const char* refused = ombrel::test::refused_mode_change.load();
  if (refused != nullptr && std::string_view(path) == refused) {
    errno = EPERM;
    return -1;
  }
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmodat, folder, path, mode));
}

namespace ombrel::test {
namespace {

const ReleaseFile GAME{"bin/game", "#!/bin/sh\nexit 0\n", true};
const std::vector<ReleaseFile> RELEASE = {GAME, {"readme.txt", "read me", false}};

class ExecuteBitsTest : public EngineTest {
 protected:
  ExecuteBitsTest() { publish(make_manifest("1.0", RELEASE, GAME.path), RELEASE); }
  ~ExecuteBitsTest() override { refused_mode_change = nullptr; }

  [[nodiscard]] mode_t mode_of(const std::string& path) const {
    struct stat info {};
    return ::stat(game_path(path).c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }
};

TEST_F(ExecuteBitsTest, GivenBackWithoutADownload) {
  ASSERT_EQ(run().phase, Phase::Ready);
  ASSERT_EQ(::chmod(game_path(GAME.path).c_str(), 0644), 0);
  server.reset_counts();
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(mode_of(GAME.path), 0755u);
  EXPECT_EQ(server.requests("/macos/bin/game"), 0);
}

TEST_F(ExecuteBitsTest, ARefusedRepairDownloadsTheFile) {
  ASSERT_EQ(run().phase, Phase::Ready);
  ASSERT_EQ(::chmod(game_path(GAME.path).c_str(), 0644), 0);
  server.reset_counts();
  refused_mode_change = "game";
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(mode_of(GAME.path), 0755u);
  EXPECT_EQ(server.requests("/macos/bin/game"), 1);
  EXPECT_EQ(read_file(game_path(GAME.path)), GAME.content);
}

}  // namespace
}  // namespace ombrel::test
