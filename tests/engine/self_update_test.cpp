// The launcher replacing itself: a stand-in launcher in a temporary folder is swapped for the
// published build, which is then started; every failure becomes the notice and the game update
// goes on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_fixture.h"

namespace ombrel::test {
namespace {

// The one rename this program refuses, as (from, to); empty: none.
std::mutex refused_mutex;
std::pair<std::string, std::string> refused_rename;

// Makes rename(from, to) fail with "Permission denied" while it lives.
class RefusedRename {
 public:
  RefusedRename(std::string from, std::string to) {
    const std::lock_guard lock(refused_mutex);
    refused_rename = {std::move(from), std::move(to)};
  }
  ~RefusedRename() {
    const std::lock_guard lock(refused_mutex);
    refused_rename = {};
  }
  RefusedRename(const RefusedRename&) = delete;
  RefusedRename& operator=(const RefusedRename&) = delete;
};

bool refused(const char* from, const char* to) {
  const std::lock_guard lock(refused_mutex);
  return !refused_rename.first.empty() && refused_rename.first == from &&
         refused_rename.second == to;
}

// Every file this program flushed to disk: the file, and the name it had then.
struct Flush {
  dev_t device;
  ino_t inode;
  std::string name;
};
std::mutex flushes_mutex;
std::vector<Flush> flushes;

void note_flush(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  char name[4096];
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
  const std::lock_guard lock(flushes_mutex);
  flushes.push_back({info.st_dev, info.st_ino,
                     length > 0 ? std::string(name, static_cast<std::size_t>(length)) : ""});
}

void forget_flushes() {
  const std::lock_guard lock(flushes_mutex);
  flushes.clear();
}

// The name under which the file now at `path` was last flushed; nothing when it was not since
// forget_flushes (an inode number of a file removed before may come back).
std::optional<std::string> flushed_as(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const std::lock_guard lock(flushes_mutex);
  for (auto flush = flushes.rbegin(); flush != flushes.rend(); ++flush) {
    if (flush->device == info.st_dev && flush->inode == info.st_ino) return flush->name;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace ombrel::test

// Whether a file reached the disk cannot be seen from the file system; this program's fsync
// notes each file it flushes, then hands the call to the system.
extern "C" int fsync(int fd) {
  ombrel::test::note_flush(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

// The swap's last step (the new build onto the launcher's name) cannot be made to fail through
// the file system alone: the steps before it rename in the same folder and would fail first.
// So this program's rename, which the file module calls, refuses one armed pair and hands
// everything else to the system.
extern "C" int rename(const char* from, const char* to) noexcept {
  if (ombrel::test::refused(from, to)) {
    errno = EACCES;
    return -1;
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace ombrel::test {
namespace {

const ReleaseFile README{"readme.txt", "read me", false};
const std::string OLD_LAUNCHER = "#!/bin/sh\nexit 0\n";

class SelfUpdateTest : public EngineTest {
 public:
  SelfUpdateTest() {
    write_file(launcher, OLD_LAUNCHER);
    ::chmod(launcher.c_str(), 0755);
    ::mkfifo(started_fifo.c_str(), 0600);
    // Opened before the new launcher runs, so its write never blocks and never gets lost.
    started_fd = ::open(started_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~SelfUpdateTest() override { ::close(started_fd); }

  // A build that says it has started, as the launcher does once its window is up, and reports
  // its own path through the FIFO.
  [[nodiscard]] std::string reporting_build() const {
    return "#!/bin/sh\nprintf 'started\\n' >&\"$OMBREL_LAUNCHER_STARTED_FD\"\necho \"$0\" > '" +
           started_fifo + "'\n";
  }

  void publish_launcher(const std::string& version, const std::string& url,
                        const std::string& served_bytes, const std::string& digest_of,
                        std::optional<std::uint64_t> listed_size = {}) {
    Manifest manifest = make_manifest("1.0", {README}, "readme.txt");
    manifest.platforms["macos"].launcher =
        LauncherBuild{version, url, sha256_hex(digest_of), listed_size};
    publish(manifest, {README});
    served_path = "/" + (url.rfind(server.url(), 0) == 0 ? url.substr(server.url().size()) : url);
    server.serve(served_path, served_bytes);
  }

  [[nodiscard]] LauncherState run_as_launcher(bool self_update = true) const {
    UpdateRequest r = request();
    r.launcher_path = launcher;
    r.run_self_update = self_update;
    return run_once(std::move(r));
  }

  // What the started launcher wrote, waiting for it up to a bound.
  [[nodiscard]] std::string started_report() const {
    pollfd ready{started_fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::read(started_fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

  std::string folder = temp / "Ombrel Online.app/Contents/MacOS";
  std::string launcher = folder + "/OmbrelLauncher";
  std::string started_fifo = temp / "started";
  int started_fd = -1;
  std::string served_path;
};

TEST_F(SelfUpdateTest, NewBuildIsSwappedInAndStarted) {
  // "HTTP" in capitals is not a scheme: the address is relative to the base URL.
  const std::string build = reporting_build();
  publish_launcher("0.1.8", "HTTP/OmbrelLauncher-0.1.8", build, build);

  forget_flushes();
  const LauncherState s = run_as_launcher();
  EXPECT_EQ(s.phase, Phase::Restarting);
  EXPECT_EQ(s.message, "Updating the launcher to 0.1.8…");
  EXPECT_EQ(s.notice, "");
  EXPECT_EQ(started_report(), launcher + "\n");
  EXPECT_EQ(read_file(launcher), build);
  // On the disk before it took the launcher's name: a crash after the rename cannot leave an
  // empty launcher.
  const std::optional<std::string> flushed = flushed_as(launcher);
  ASSERT_TRUE(flushed.has_value()) << "the new build was never flushed";
  EXPECT_TRUE(flushed->ends_with("/OmbrelLauncher.part")) << *flushed;
  EXPECT_EQ(read_file(folder + "/OmbrelLauncher.old"), OLD_LAUNCHER);
  EXPECT_FALSE(exists(folder + "/OmbrelLauncher.new"));
  EXPECT_FALSE(exists(folder + "/OmbrelLauncher.part"));
  struct stat info {};
  ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(server.requests("/HTTP/OmbrelLauncher-0.1.8"), 1);
  EXPECT_EQ(server.requests("/macos/readme.txt"), 0);  // the new launcher updates the game
  const auto targets = server.targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(),
                      "/HTTP/OmbrelLauncher-0.1.8?h=" + sha256_hex(build).substr(0, 16)),
            targets.end());
}

struct Failure {
  const char* name;
  const char* launcher_folder;  // under the temp folder
  bool wrong_bytes;             // otherwise: right bytes that cannot be started
  bool temp_blocked;            // a folder stands where the download would be written
  // Expected notice, given the launcher's path.
  std::function<std::string(const std::string&)> notice;
  bool new_build_in_place;
  // The new build cannot take the launcher's name, after the launcher was moved aside.
  bool final_rename_refused = false;
  // The largest build the run takes.
  std::uint64_t size_limit = MAX_LAUNCHER_BYTES;
  // A build that is a program (a script); empty: bytes that are none.
  std::string program = {};
  std::chrono::milliseconds start_bound = LAUNCHER_START_BOUND;
  // The manifest lists the build's size off by this many bytes; none: it lists no size.
  std::optional<std::int64_t> listed_size_off = {};
};

// A failing row is named in the report rather than dumped as bytes.
void PrintTo(const Failure& row, std::ostream* out) {
  *out << row.name;
}

class SelfUpdateFailures : public SelfUpdateTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(SelfUpdateFailures, NoticeThenTheGameUpdateGoesOn) {
  const Failure& f = GetParam();
  folder = temp / f.launcher_folder;
  launcher = folder + "/OmbrelLauncher";
  write_file(launcher, OLD_LAUNCHER);
  ::chmod(launcher.c_str(), 0755);
  // Large enough that the response is still arriving when the download gives up on it.
  const std::string build =
      f.program.empty() ? "not a program\n" + std::string(1'000'000, '#') : f.program;
  if (f.temp_blocked) write_file(folder + "/OmbrelLauncher.part/x", "");
  std::optional<RefusedRename> refusal;
  if (f.final_rename_refused) refusal.emplace(folder + "/OmbrelLauncher.new", launcher);
  std::optional<std::uint64_t> listed_size;
  if (f.listed_size_off) {
    listed_size =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(build.size()) + *f.listed_size_off);
  }
  publish_launcher("0.1.6", server.url() + "launcher/OmbrelLauncher",
                   f.wrong_bytes ? "tampered\n" : build, build, listed_size);

  UpdateRequest r = request();
  r.launcher_path = launcher;
  r.launcher_size_limit = f.size_limit;
  r.launcher_start_bound = f.start_bound;
  const LauncherState s = run_once(std::move(r));
  EXPECT_EQ(s.notice, f.notice(launcher));
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(read_file(game_path("readme.txt")), "read me");
  EXPECT_EQ(read_file(launcher), f.new_build_in_place ? build : OLD_LAUNCHER);
  EXPECT_EQ(exists(folder + "/OmbrelLauncher.part"), f.temp_blocked);
  if (!f.final_rename_refused) {
    EXPECT_FALSE(exists(folder + "/OmbrelLauncher.new"));
  }
  EXPECT_EQ(server.requests("/launcher/OmbrelLauncher"), 1);
  // A build that was ended is gone, not left running beside this launcher.
  if (const std::optional<std::string> pid = read_file(launcher + ".pid")) {
    EXPECT_NE(::kill(static_cast<pid_t>(std::stol(*pid)), 0), 0) << "still running";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SelfUpdateFailures,
    ::testing::Values(
        Failure{"digest_mismatch", "app", true, false,
                [](const std::string& e) {
                  return "Launcher update skipped: " + e +
                         ".new is damaged (checksum mismatch); please try again";
                },
                false},
        Failure{"translocated_launcher", "private/var/folders/AppTranslocation/1234/d", true, false,
                [](const std::string&) {
                  return std::string(
                      "Launcher update skipped: move Ombrel Online to your "
                      "Applications folder and open it from there.");
                },
                false},
        Failure{"temporary_file_cannot_be_written", "app", false, true,
                [](const std::string& e) {
                  return "Launcher update skipped: cannot write " + e + ".part: Is a directory";
                },
                false},
        // The previous build takes its path back: one that cannot start would lock the player
        // out at the next start.
        Failure{"new_build_cannot_start", "app", false, false,
                [](const std::string&) {
                  return std::string(
                      "Launcher update skipped: cannot restart the launcher: Exec format error");
                },
                false},
        // A server that sends more than any launcher build is stopped there.
        Failure{"build_larger_than_any_launcher", "app", false, false,
                [](const std::string& e) {
                  return "Launcher update skipped: " + e +
                         ".new is damaged (checksum mismatch); please try again";
                },
                false, false, 100'000},
        // The launcher, already moved aside, is put back at its name.
        Failure{"new_build_cannot_take_the_name", "app", false, false,
                [](const std::string&) {
                  return std::string(
                      "Launcher update skipped: cannot replace the launcher: Permission denied");
                },
                false, true},
        // Builds that start and die before they say so (a missing library, a crash at start, a
        // code-signing kill on the Mac): the previous build is put back.
        Failure{"new_build_exits_at_once", "app", false, false,
                [](const std::string&) {
                  return std::string(
                      "Launcher update skipped: the new launcher did not start (it exited with "
                      "status 3); the previous one was put back");
                },
                false, false, MAX_LAUNCHER_BYTES, "#!/bin/sh\nexit 3\n"},
        Failure{"new_build_killed_at_start", "app", false, false,
                [](const std::string&) {
                  return std::string(
                      "Launcher update skipped: the new launcher did not start (it was ended by "
                      "signal 9: Killed); the previous one was put back");
                },
                false, false, MAX_LAUNCHER_BYTES, "#!/bin/sh\nkill -KILL $$\n"},
        // One that hangs without a word is ended, so no second launcher runs on.
        Failure{"new_build_says_nothing", "app", false, false,
                [](const std::string&) {
                  return std::string(
                      "Launcher update skipped: the new launcher did not start (it gave no sign "
                      "of having started within 0.3 seconds); the previous one was put back");
                },
                false, false, MAX_LAUNCHER_BYTES,
                "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n", std::chrono::milliseconds(300)},
        // The listed size is exact: the right digest over a longer or shorter body than it
        // says is not the build the manifest names.
        Failure{"build_longer_than_listed",
                "app",
                false,
                false,
                [](const std::string& e) {
                  return "Launcher update skipped: " + e +
                         ".new is damaged (checksum mismatch); please try again";
                },
                false,
                false,
                MAX_LAUNCHER_BYTES,
                {},
                LAUNCHER_START_BOUND,
                -1},
        Failure{"build_shorter_than_listed",
                "app",
                false,
                false,
                [](const std::string& e) {
                  return "Launcher update skipped: " + e +
                         ".new is damaged (checksum mismatch); please try again";
                },
                false,
                false,
                MAX_LAUNCHER_BYTES,
                {},
                LAUNCHER_START_BOUND,
                1}),
    [](const ::testing::TestParamInfo<Failure>& row) { return std::string(row.param.name); });

// A launcher whose new build did not start updates the game itself, so it holds the folder's
// lock again for that, after letting it go for the restart.
TEST_F(SelfUpdateTest, AFailedRestartTakesTheLockBackBeforeTheGameUpdate) {
  const std::string build = "not a program\n";
  Manifest manifest = make_manifest("1.0", {README}, "readme.txt");
  manifest.platforms["macos"].launcher =
      LauncherBuild{"0.1.8", "launcher/OmbrelLauncher", sha256_hex(build)};
  manifest.platforms["macos"].files.push_back(
      FileEntry{"data/held.pak", 200'000, sha256_hex(std::string(200'000, 'h')), false});
  publish(manifest, {README});
  server.serve("/launcher/OmbrelLauncher", build);
  server.serve_held("/macos/data/held.pak", 200'000, 'h');

  LauncherState s;
  std::thread run([&] { s = run_as_launcher(); });
  server.wait_until_held();
  const int probe = ::open((data_dir + "/update.lock").c_str(), O_RDONLY | O_CLOEXEC);
  const bool free_for_others = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) == 0;
  if (probe >= 0) ::close(probe);
  server.release();
  run.join();
  EXPECT_FALSE(free_for_others);
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(read_file(launcher), OLD_LAUNCHER);
}

// The launcher's temporary file sits beside the application, where nothing resumes it.
TEST_F(SelfUpdateTest, AnInterruptedLauncherDownloadLeavesNoTemporaryFile) {
  const std::string build = std::string(300'000, 'x');
  Manifest manifest = make_manifest("1.0", {README}, "readme.txt");
  manifest.platforms["macos"].launcher =
      LauncherBuild{"0.1.8", "launcher/OmbrelLauncher", sha256_hex(build)};
  publish(manifest, {README});
  server.handle("/launcher/OmbrelLauncher", [](httplib::Response& response) {
    response.set_content_provider(300'000, "application/octet-stream",
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset >= 100'000) return false;  // connection dropped
                                    const std::string part(100'000, 'x');
                                    return sink.write(part.data(), part.size());
                                  });
  });
  const LauncherState s = run_as_launcher();
  EXPECT_EQ(s.notice.rfind("Launcher update skipped: download interrupted", 0), 0u) << s.notice;
  EXPECT_FALSE(exists(folder + "/OmbrelLauncher.part"));
  EXPECT_EQ(read_file(launcher), OLD_LAUNCHER);
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
}

TEST_F(SelfUpdateTest, ABuildOfItsListedSizeIsSwappedIn) {
  const std::string build = reporting_build();
  publish_launcher("0.1.8", "launcher/OmbrelLauncher", build, build, build.size());
  const LauncherState s = run_as_launcher();
  EXPECT_EQ(s.phase, Phase::Restarting);
  EXPECT_EQ(s.notice, "");
  EXPECT_EQ(started_report(), launcher + "\n");
  EXPECT_EQ(read_file(launcher), build);
}

TEST_F(SelfUpdateTest, SameVersionOrCliRunLeavesTheLauncherAlone) {
  const std::string build = reporting_build();
  publish_launcher(std::string(LAUNCHER_VERSION), "launcher/OmbrelLauncher", build, build);
  LauncherState s = run_as_launcher();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.notice, "");

  publish_launcher("0.2.0", "launcher/OmbrelLauncher", build, build);
  s = run_as_launcher(false);
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.notice, "");
  EXPECT_EQ(server.requests("/launcher/OmbrelLauncher"), 0);
  EXPECT_EQ(read_file(launcher), OLD_LAUNCHER);
}

// A build whose version text differs but whose bytes are the running ones: installing it would
// start the same program, which would install it again, without end.
TEST_F(SelfUpdateTest, TheRunningBytesUnderAnotherVersionAreNotInstalledAgain) {
  publish_launcher("9.9.9", "launcher/OmbrelLauncher", OLD_LAUNCHER, OLD_LAUNCHER);
  const LauncherState s = run_as_launcher();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(s.notice, "");
  EXPECT_EQ(server.requests("/launcher/OmbrelLauncher"), 0);
  EXPECT_FALSE(exists(folder + "/OmbrelLauncher.old"));
  EXPECT_FALSE(exists(folder + "/OmbrelLauncher.new"));
}

TEST_F(SelfUpdateTest, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
  const std::string outside = temp / "outside.txt";
  write_file(outside, "outside");
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/OmbrelLauncher.part").c_str()), 0);
  const std::string build = reporting_build();
  publish_launcher("0.1.8", "launcher/OmbrelLauncher", build, build);

  EXPECT_EQ(run_as_launcher().phase, Phase::Restarting);
  EXPECT_EQ(started_report(), launcher + "\n");
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_EQ(read_file(launcher), build);
}

}  // namespace
}  // namespace ombrel::test
