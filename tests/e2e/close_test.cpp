// Closing the window while the check pass hashes a very large file, or while 16 files are in
// flight: the launcher is gone within a second, and the run it stopped does not end as Ready;
// the next run resumes what the stopped one left.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "chunks/chunker.h"
#include "launcher_process.h"
#include "launcher_window.h"
#include "local_release.h"
#include "support/random_bytes.h"

#if defined(OMBREL_TEST_X11)
#include <X11/Xlib.h>
#endif

namespace ombrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// 16 GiB of zeros as a sparse file: no disk space taken, and hashing it takes many seconds.
constexpr std::uint64_t HUGE_SIZE = 16ull << 30;
// SHA-256 of 16 GiB of zero bytes, from `openssl dgst -sha256` over such a file.
constexpr const char* ZEROS_16_GIB_SHA256 =
    "07d217ebccc55480b7afa191674ec5da87f2d14efbc04dbc7e40efe345f16776";

// Every wait of the test ends within this: the launcher is killed at it, and the helpers that run
// beside it end sooner, so an X error or a launcher that never closes cannot hold the test longer.
constexpr double LAUNCHER_LIMIT_SECONDS = 60;
constexpr double HELPER_LIMIT_SECONDS = 20;

// Polls launcher.log until a line holds `text` or the helpers' limit has passed; whether one did.
bool wait_for_log(const std::string& data, const std::string& text) {
  const auto give_up = Clock::now() + std::chrono::duration<double>(HELPER_LIMIT_SECONDS);
  while (Clock::now() < give_up) {
    std::ifstream log(data + "/launcher.log");
    const std::string content{std::istreambuf_iterator<char>(log), {}};
    if (content.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A published release folder served as it is, byte ranges included. While it holds, every answer
// for the bytes of a file longer than `held_bytes` (files/, named by their SHA-256) sends its first
// `held_bytes` and then waits, unfinished, until release() or the server's end, and ends the
// connection short. Every file request is recorded with its Range header.
class HoldingServer {
 public:
  struct Request {
    std::string path;
    std::string range;  // "" when the whole file was asked
  };

  HoldingServer(std::string folder, std::size_t held_bytes)
      : folder_(std::move(folder)), held_bytes_(held_bytes) {
    // Each held answer keeps a thread busy; the default pool is as small as the machine.
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_.Get(R"(/(.*))",
                [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && Clock::now() < give_up) std::this_thread::yield();
  }
  ~HoldingServer() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  [[nodiscard]] std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  [[nodiscard]] bool listening() const { return port_ > 0; }

  // Until `count` different files have had their first bytes sent; false after `limit`.
  bool wait_for_held(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_.size() >= count; });
  }
  // The held answers end short; every later answer is whole.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void forget_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path.substr(1);
    if (path.find("..") != std::string::npos ||
        !std::filesystem::is_regular_file(folder_ + "/" + path)) {
      res.status = 404;
      return;
    }
    auto body = std::make_shared<const std::string>(read_file(folder_ + "/" + path));
    bool hold = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({path, req.get_header_value("Range")});
      hold = !released_ && path.rfind("files/", 0) == 0 && body->size() > held_bytes_;
    }
    if (!hold) {
      res.set_content(*body, "application/octet-stream");
      return;
    }
    res.set_content_provider(
        body->size(), "application/octet-stream",
        [this, body, path](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) {
            if (!sink.write(body->data(), held_bytes_)) return false;
            {
              std::lock_guard lock(mutex_);
              held_.insert(path);
            }
            changed_.notify_all();
            return true;
          }
          std::unique_lock lock(mutex_);
          changed_.wait_for(lock,
                            std::chrono::seconds(5 * static_cast<int>(LAUNCHER_LIMIT_SECONDS)),
                            [&] { return released_; });
          return false;
        });
  }

  std::string folder_;
  std::size_t held_bytes_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::set<std::string> held_;
  std::vector<Request> requests_;
};

// The `.part` files in `folder` whose length is `bytes`, until `count` of them are there or the
// helpers' limit has passed.
std::vector<std::string> wait_for_parts(const std::string& folder, std::size_t count,
                                        std::uintmax_t bytes) {
  const auto give_up = Clock::now() + std::chrono::duration<double>(HELPER_LIMIT_SECONDS);
  std::vector<std::string> full;
  while (true) {
    full.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".part" && entry.file_size(error) == bytes) {
        full.push_back(entry.path().filename());
      }
    }
    if (full.size() >= count || Clock::now() >= give_up) return full;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The first byte a Range header asks ("bytes=A-B"), or -1 for anything else.
long long first_byte_asked(const std::string& range) {
  const std::string prefix = "bytes=";
  if (range.rfind(prefix, 0) != 0 || range.find(',') != std::string::npos) return -1;
  try {
    return std::stoll(range.substr(prefix.size()));
  } catch (const std::exception&) {
    return -1;
  }
}

// Held by a close row for its whole run: the two never run at once (ctest -j runs the rows of
// a binary side by side), since a launcher hashing at full speed beside a closing one takes the
// processor the close needs. Bounded: each row ends within its own limits.
class CloseTurn {
 public:
  CloseTurn() : fd_(::open("/tmp/ombrel-e2e-close-turn.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    const auto give_up = Clock::now() + std::chrono::duration<double>(3 * LAUNCHER_LIMIT_SECONDS);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~CloseTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  CloseTurn(const CloseTurn&) = delete;
  CloseTurn& operator=(const CloseTurn&) = delete;

 private:
  int fd_;
};

#if defined(OMBREL_TEST_X11)
// An X error (a window gone, a display in trouble) must not end the test process, whose waits
// would then never be reached: the close simply fails.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// What the window manager sends when the player clicks the close button.
bool ask_to_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const auto previous = XSetErrorHandler(ignore_x_error);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return sent;
}
// Sends the close and gives the launcher a second to end; past that its window is killed, so the
// test goes on either way.
struct Closing {
  bool sent = false;
  bool closed = false;
  long long took_ms = 0;
  ProcessResult run;
};

Closing close_and_wait(const std::string& window, std::future<ProcessResult>& launcher) {
  Closing closing;
  const auto asked = Clock::now();
  closing.sent = !window.empty() && ask_to_close(std::stoul(window));
  closing.closed = launcher.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  closing.took_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  if (!closing.closed && !window.empty())
    (void)xdotool({"windowkill", window}, HELPER_LIMIT_SECONDS);
  closing.run = launcher.get();
  return closing;
}

#endif

TEST(CloseWindow, DuringTheHashOfAHugeFileEndsWithinASecond) {
#if !defined(OMBREL_TEST_X11)
  GTEST_SKIP() << "built without the X11 headers the close message is sent with";
#else
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const CloseTurn turn;
  TempDir dir;
  const std::string data = dir / "data";
  const std::string huge = data + "/game/data/huge.pak";
  std::filesystem::create_directories(data + "/game/data");
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(HUGE_SIZE)), 0);
  ::close(fd);

  const std::string manifest =
      std::string(R"({"version":"1.0","news":[],"platforms":{"macos":{"launch":"bin/game",)") +
      R"("files":[{"path":"data/huge.pak","size":)" + std::to_string(HUGE_SIZE) + R"(,"sha256":")" +
      ZEROS_16_GIB_SHA256 + R"(","exec":false}]}}})";
  ReleaseServer server(manifest, {});
  ASSERT_TRUE(server.listening());

  RunOptions options;
  options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
  options.env["OMBREL_LAUNCHER_DATA"] = data;
  options.timeout_seconds = LAUNCHER_LIMIT_SECONDS;
  auto launcher =
      std::async(std::launch::async, [&] { return run_program(OMBREL_LAUNCHER_BIN, options); });

  const std::string window = launcher_window(data, HELPER_LIMIT_SECONDS);
  // The check pass, and with it the hash, begins right after the game folder is chosen.
  const bool checking = wait_for_log(data, " game folder: ");
  const bool still_running =
      launcher.wait_for(std::chrono::seconds(0)) != std::future_status::ready;

  const Closing closing = close_and_wait(window, launcher);
  const ProcessResult& run = closing.run;

  ASSERT_FALSE(window.empty()) << "no launcher window; it said:\n" << run.err;
  ASSERT_EQ(server.requests("manifest.json"), 1);
  ASSERT_TRUE(checking) << "the launcher never logged its game folder";
  ASSERT_TRUE(still_running) << "the launcher ended before the close; it said:\n" << run.err;
  ASSERT_TRUE(closing.sent);
  EXPECT_TRUE(closing.closed) << "still open " << closing.took_ms << " ms after the close";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The run was stopped in the check pass: it saved nothing.
  EXPECT_FALSE(std::filesystem::exists(data + "/verified.json"));
#endif
}

// 20 files of a chunked release, each answer holding after its first bytes: the close comes
// with 16 in flight, each of their `.part` files stays with what arrived and nothing is in place;
// ombrel-cli update then takes every `.part` as the basis of its file and asks only the rest.
TEST(CloseWindow, WithSixteenTransfersInFlightEndsWithinASecondAndTheNextRunResumes) {
#if !defined(OMBREL_TEST_X11)
  GTEST_SKIP() << "built without the X11 headers the close message is sent with";
#else
  if (!display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const CloseTurn turn;
  constexpr int FILES = 20;
  constexpr std::size_t IN_FLIGHT = 16;  // the launcher's default
  // Over 1 MiB, so each file has a chunk index and its `.part` can be a basis.
  constexpr std::size_t FILE_SIZE = 1'300'000;
  constexpr std::size_t HELD_BYTES = 600'000;
  TempDir dir;
  const std::string release = dir / "release";
  const std::string data = dir / "data";
  const std::string game_data = data + "/game/data";
  write_file(release + "/macos/bin/game", "#!/bin/sh\n");
  std::filesystem::permissions(release + "/macos/bin/game", std::filesystem::perms::owner_all);
  std::vector<std::string> names;
  std::map<std::string, std::string> contents;  // by the name of the file's `.part`
  for (int i = 0; i < FILES; ++i) {
    const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i);
    names.push_back(name);
    contents[name + ".part"] =
        test::pseudo_random_bytes(static_cast<std::uint64_t>(i) + 1, FILE_SIZE);
    write_file(release + "/macos/data/" + name + ".dat", contents[name + ".part"]);
  }
  RunOptions publish;
  publish.args = {"publish",  release + "/macos", "--version", "1.0",
                  "--launch", "bin/game",         "--out",     release + "/manifest.json"};
  publish.timeout_seconds = HELPER_LIMIT_SECONDS;
  const ProcessResult published = run_program(OMBREL_CLI_BIN, publish);
  ASSERT_EQ(published.exit_code, 0) << published.err;
  HoldingServer server(release, HELD_BYTES);
  ASSERT_TRUE(server.listening());

  RunOptions options;
  options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
  options.env["OMBREL_LAUNCHER_DATA"] = data;
  options.timeout_seconds = LAUNCHER_LIMIT_SECONDS;
  auto launcher =
      std::async(std::launch::async, [&] { return run_program(OMBREL_LAUNCHER_BIN, options); });

  const std::string window = launcher_window(data, HELPER_LIMIT_SECONDS);
  // Sent by the server is not yet written by the launcher: the close waits for both.
  const bool held = server.wait_for_held(IN_FLIGHT, std::chrono::seconds(30));
  const std::vector<std::string> filled =
      held ? wait_for_parts(game_data, IN_FLIGHT, HELD_BYTES) : std::vector<std::string>{};
  const bool still_running =
      launcher.wait_for(std::chrono::seconds(0)) != std::future_status::ready;

  const Closing closing = close_and_wait(window, launcher);
  const ProcessResult& run = closing.run;

  ASSERT_FALSE(window.empty()) << "no launcher window; it said:\n" << run.err;
  ASSERT_TRUE(held) << "fewer than " << IN_FLIGHT << " answers under way ("
                    << server.requests().size() << " requests); it said:\n"
                    << run.err << read_file(data + "/launcher.log");
  ASSERT_EQ(filled.size(), IN_FLIGHT) << "not every answer's first bytes reached the disk";
  ASSERT_TRUE(still_running) << "the launcher ended before the close; it said:\n" << run.err;
  ASSERT_TRUE(closing.sent);
  EXPECT_TRUE(closing.closed) << "still open " << closing.took_ms << " ms after the close";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(data + "/verified.json"));
  // Only what was verified is in place: no file of the release, its 16 `.part` files as they
  // arrived, and none for the files never started.
  std::set<std::string> parts;
  for (const auto& entry : std::filesystem::directory_iterator(game_data)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(entry.path().extension(), ".part") << name << " is in place unverified";
    if (entry.path().extension() != ".part") continue;
    parts.insert(name);
    EXPECT_EQ(read_file(entry.path()), contents[name].substr(0, HELD_BYTES)) << name;
  }
  EXPECT_EQ(parts.size(), IN_FLIGHT);

  server.release();
  server.forget_requests();
  RunOptions update;
  update.args = {"update"};
  update.env = options.env;
  update.timeout_seconds = LAUNCHER_LIMIT_SECONDS;
  const ProcessResult resumed = run_program(OMBREL_CLI_BIN, update);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  const std::size_t ready = std::min(resumed.out.rfind("Ready: "), resumed.out.size());
  EXPECT_EQ(resumed.out.substr(ready), "Ready: " + data + "/game/bin/game\n") << resumed.out;
  for (const std::string& name : names) {
    EXPECT_EQ(read_file(game_data + "/" + name + ".dat"), contents[name + ".part"]) << name;
  }
  // A resumed file is asked from no earlier than the last chunk begun in its `.part`: what the
  // `.part` held whole came from disk.
  std::map<std::string, std::string> name_of;  // by the address of the file's bytes
  for (const auto& [part, content] : contents) name_of["files/" + sha256_hex(content)] = part;
  std::map<std::string, int> asked_of;
  for (const HoldingServer::Request& request : server.requests()) {
    const std::string name = name_of[request.path];
    if (parts.count(name) == 0) continue;
    ++asked_of[name];
    EXPECT_GE(first_byte_asked(request.range), static_cast<long long>(HELD_BYTES - CHUNK_MAX_SIZE))
        << request.path << " asked with Range \"" << request.range << "\"";
  }
  for (const std::string& part : parts) {
    EXPECT_GE(asked_of[part], 1) << part << ": its rest was never asked";
  }
#endif
}

}  // namespace
}  // namespace ombrel::e2e
