// Play: the game is started with the launch.cfg arguments in its own folder, or the failure is
// the player's message.
#include "launch/game_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

// Everything written into the FIFO until its writer closes it; empty after the deadline.
std::string read_fifo(const std::string& path, std::chrono::seconds limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;  // the writer has closed it
    }
  }
  close(fd);
  return out;
}

class GameLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "game");
  }

  // A game that reports its working directory and arguments through a FIFO.
  std::string make_game(const std::string& name, fs::perms mode) {
    const fs::path fifo = root_ / "report";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path program = root_ / "game" / name;
    std::ofstream(program) << "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do echo \"$a\"; done; } > '"
                           << fifo.string() << "'\n";
    fs::permissions(program, mode);
    return fifo.string();
  }

  test::TempDir temp_;
  // Resolved, as the game's own `pwd -P` reports it.
  fs::path root_ = fs::canonical(temp_.path());
  test::ScopedEnv data_env_{"OMBREL_LAUNCHER_DATA", (root_ / "data").string()};
};

TEST_F(GameLaunchTest, StartsWithConfigArgumentsInItsFolderAndCloses) {
  const std::string fifo = make_game("OmbrelOnline", fs::perms::owner_all);
  std::ofstream(root_ / "data" / "launch.cfg") << "rendering_driver = \"metal\"\n";
  const Status started = launch_game((root_ / "game" / "OmbrelOnline").string());

  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_fifo(fifo, std::chrono::seconds(20)),
            (root_ / "game").string() + "\n--rendering-driver\nmetal\n");
}

// A relative data directory gives a relative program path: it means relative to the launcher's
// own working directory, not to the game folder the child changes into.
TEST_F(GameLaunchTest, RelativeProgramPathIsTheLaunchersOwn) {
  const std::string fifo = make_game("OmbrelOnline", fs::perms::owner_all);
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  const Status started = launch_game("game/OmbrelOnline");
  fs::current_path(previous);

  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_fifo(fifo, std::chrono::seconds(20)), (root_ / "game").string() + "\n");
}

TEST_F(GameLaunchTest, FailureToStartIsRecorded) {
  std::ofstream(root_ / "game" / "no_exec") << "#!/bin/sh\nexit 0\n";
  fs::permissions(root_ / "game" / "no_exec", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    const char* name;
    std::string program;
    std::string message;
  } rows[] = {
      {"deleted program", (root_ / "game" / "OmbrelOnline").string(),
       "Cannot start the game: No such file or directory"},
      // Not even root may exec a file without any execute bit.
      {"no execute permission", (root_ / "game" / "no_exec").string(),
       "Cannot start the game: Permission denied"},
      {"game folder gone", (root_ / "gone" / "OmbrelOnline").string(),
       "Cannot start the game: No such file or directory"},
  };
  for (const auto& row : rows) {
    const Status started = launch_game(row.program);
    EXPECT_FALSE(started.ok()) << row.name;
    EXPECT_EQ(started.error(), row.message) << row.name;
  }
}

}  // namespace
}  // namespace ombrel
