#pragma once
// Releases whose files of 1 MiB and more name their chunk indexes, served with every byte sent
// counted, and the run's log as lines: for the tests of what a later release takes from the
// install.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "report/events.h"

namespace ombrel::test {

// The index the publisher makes of `content`.
[[nodiscard]] std::string index_bytes(const std::string& content);

// `content` with `count` bytes from `at` on changed.
[[nodiscard]] std::string edited(std::string content, std::size_t at, std::size_t count);

// The run's events as log lines.
class Lines final : public EventSink {
 public:
  void report(Event event) override;
  [[nodiscard]] std::vector<std::string> starting(const std::string& start);
  // Called on the run's thread for every event, after it is noted.
  std::function<void(const Event&)> on_event;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Requests being answered at once, at most.
class Overlap {
 public:
  void enter();
  void leave() { --now_; }
  void reset() { most_ = 0; }
  [[nodiscard]] int most() const { return most_.load(); }

 private:
  std::atomic<int> now_{0};
  std::atomic<int> most_{0};
};

class ReuseTest : public EngineTest {
 protected:
  // Serves a release whose files of 1 MiB and more name their chunk indexes; every byte of a
  // file or an index the server sends is counted.
  void publish_release(const std::string& version, const std::vector<ReleaseFile>& files);
  void serve_counted(const std::string& path, const std::string& body, Overlap& overlap);
  LauncherState run_with(Lines& lines);
  void expect_installed(const std::vector<ReleaseFile>& files);

  std::atomic<std::uint64_t> sent{0};
  // Each answer waits this many milliseconds before it is sent, as over a link with that round
  // trip: the requests in flight together are then seen together. Set between runs, while the
  // server's threads may still be answering the last one.
  std::atomic<std::chrono::milliseconds::rep> latency_ms{0};
  Overlap index_overlap;
  Overlap file_overlap;
};

}  // namespace ombrel::test
