// A FIFO at one of the launcher's own files in the data folder: a run, verify and the log never
// wait on it. It counts as an unreadable file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "engine_fixture.h"
#include "report/event_log.h"
#include "update/install_verify.h"

namespace ombrel::test {
namespace {

const std::vector<ReleaseFile> RELEASE = {{"bin/game", "#!/bin/sh\nexit 0\n", true},
                                          {"readme.txt", "read me", false}};

constexpr auto BOUND = std::chrono::seconds(5);

class StateFilesTest : public EngineTest {
 protected:
  // Runs `work`, which must end within BOUND with the FIFO at `fifo` in place. Should it wait on
  // the FIFO, the test fails and opens the other end, so the work and the test still end.
  template <typename T>
  T ends_despite_fifo(const std::string& fifo, const std::function<T()>& work) {
    std::future<T> done = std::async(std::launch::async, work);
    if (done.wait_for(BOUND) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting on the FIFO at " << fifo << " after 5 s";
      // Both ends at once: whichever end the waiting open wants is there.
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    return done.get();
  }

  void make_fifo(const std::string& name) {
    ASSERT_EQ(::mkdir(data_dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((data_dir + "/" + name).c_str(), 0644), 0);
  }
};

TEST_F(StateFilesTest, FifoAtVerifiedJsonCountsAsNoCache) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  ASSERT_EQ(run().phase, Phase::Ready);
  const std::string cache_path = data_dir + "/verified.json";
  ASSERT_EQ(::unlink(cache_path.c_str()), 0);
  ASSERT_EQ(::mkfifo(cache_path.c_str(), 0644), 0);

  const Result<VerifyReport> verified =
      ends_despite_fifo<Result<VerifyReport>>(cache_path, [] { return verify_install({}); });
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_EQ(verified->hashed, RELEASE.size());  // no cache: every file hashed
  EXPECT_TRUE(verified->differences.empty());

  const LauncherState s = ends_despite_fifo<LauncherState>(cache_path, [this] { return run(); });
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  // Saved in its place as a regular file, as after a run with no usable cache.
  struct stat info {};
  ASSERT_EQ(::lstat(cache_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(cache().size(), RELEASE.size());
}

TEST_F(StateFilesTest, FifoAtInstallJsonCountsAsUnreadable) {
  make_fifo("install.json");
  ASSERT_EQ(::mkdir(game_folder.c_str(), 0755), 0);
  publish(make_manifest("1.0", RELEASE), RELEASE);
  const std::string config = data_dir + "/install.json";

  const LauncherState s = ends_despite_fifo<LauncherState>(config, [this] { return run(); });
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(s.game_executable, game_path("bin/game"));
  // An unreadable install.json with the default folder in place is written anew.
  EXPECT_EQ(load_install_config(data_dir), game_folder);

  ASSERT_EQ(::unlink(config.c_str()), 0);
  ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
  const Result<VerifyReport> verified =
      ends_despite_fifo<Result<VerifyReport>>(config, [] { return verify_install({}); });
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_EQ(verified->game_folder, game_folder);
  EXPECT_TRUE(verified->differences.empty());
}

TEST_F(StateFilesTest, FifoAtTheLockFileHoldsNoRun) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  ASSERT_EQ(run().phase, Phase::Ready);
  const std::string lock = data_dir + "/update.lock";
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);

  const Result<VerifyReport> verified =
      ends_despite_fifo<Result<VerifyReport>>(lock, [] { return verify_install({}); });
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_TRUE(verified->differences.empty());
  const LauncherState s = ends_despite_fifo<LauncherState>(lock, [this] { return run(); });
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
}

TEST_F(StateFilesTest, FifoAtTheLogIsNoLog) {
  make_fifo("launcher.log");
  publish(make_manifest("1.0", RELEASE), RELEASE);
  const std::string log_path = data_dir + "/launcher.log";

  const LauncherState s = ends_despite_fifo<LauncherState>(log_path, [this] {
    const auto log = std::make_shared<EventLog>(data_dir);
    UpdateRequest r = request();
    r.events = log;
    const LauncherState end = run_once(r);
    log->flush();  // every line written or given up on
    return end;
  });
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  struct stat info {};
  ASSERT_EQ(::lstat(log_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));  // left as it is
}

}  // namespace
}  // namespace ombrel::test
