// Several files in flight at once: the first failure ends the run with that file's message and
// renames nothing unverified, a stop ends every transfer and keeps their temporary files, a
// server that takes one connection still gets the whole release, two files of one temporary
// name take turns, and the speed floor counts the run's bytes, not each transfer's.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/file.h"
#include "engine_fixture.h"
#include "one_connection_server.h"
#include "report/event_log.h"
#include "update/download_batch.h"

namespace ombrel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Answers that send their first bytes and then hold the rest until the gate opens.
class Gate {
 public:
  void arrive() {
    {
      std::lock_guard lock(mutex_);
      ++arrived_;
    }
    changed_.notify_all();
  }
  // False when fewer than `count` arrived in time.
  bool wait_for_arrivals(int count, seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait_open(seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

std::vector<ReleaseFile> numbered_files(int count, std::size_t size) {
  std::vector<ReleaseFile> files;
  for (int i = 0; i < count; ++i) {
    files.push_back({fmt::format("data/f{:02}.dat", i),
                     std::string(size, static_cast<char>('a' + i % 26)), false});
  }
  return files;
}

class ParallelDownloadTest : public EngineTest {
 public:
  ~ParallelDownloadTest() override { gate->open(); }  // before the server stops its threads

  // Serves `file` as its first 1,000 bytes, then the rest once the gate opens.
  void serve_held(const ReleaseFile& file) {
    auto body = std::make_shared<const std::string>(file.content);
    server.handle("/macos/" + file.path, [body, g = gate](httplib::Response& r) {
      r.set_content_provider(body->size(), "application/octet-stream",
                             [body, g](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(body->data(), 1'000);
                                 g->arrive();
                                 return true;
                               }
                               if (!g->wait_open(seconds(30))) return false;
                               sink.write(body->data() + offset, body->size() - offset);
                               return true;
                             });
    });
  }

  // Until the run has `bytes` on disk; false if that takes thirty seconds.
  static bool wait_for_bytes(const StateHandle& state, std::uint64_t bytes) {
    const auto give_up = std::chrono::steady_clock::now() + seconds(30);
    while (snapshot(state).downloaded_bytes < bytes) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }

  UpdateRequest parallel_request(std::size_t in_flight) const {
    UpdateRequest r = request();
    r.http.parallel_transfers = in_flight;
    // Only the gate, the failure or the stop may end a held answer's wait.
    r.http.read_timeout = seconds(30);
    return r;
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(ParallelDownloadTest, FirstFailureEndsTheRunWithItsFileAndRenamesNothingUnverified) {
  const std::vector<ReleaseFile> release = numbered_files(20, 4'000);
  publish(make_manifest("1.0", release), release);
  // Six in flight: f00–f05. f03 comes with wrong bytes once the other five are on disk in part.
  for (const int i : {0, 1, 2, 4, 5}) serve_held(release[static_cast<std::size_t>(i)]);
  auto bad_gate = std::make_shared<Gate>();
  server.handle("/macos/data/f03.dat", [bad_gate](httplib::Response& r) {
    bad_gate->wait_open(seconds(10));
    r.set_content(std::string(4'000, '?'), "application/octet-stream");
  });

  const UpdateRequest r = parallel_request(6);
  std::future<LauncherState> running = std::async(std::launch::async, [r] { return run_once(r); });
  EXPECT_TRUE(wait_for_bytes(r.state, 5'000));
  bad_gate->open();
  const LauncherState s = running.get();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message,
            game_path("data/f03.dat") + " is damaged (checksum mismatch); please try again");
  // The held files were still arriving: none is in place, each keeps its temporary file.
  for (const int i : {0, 1, 2, 4, 5}) {
    EXPECT_FALSE(exists(game_path(fmt::format("data/f{:02}.dat", i)))) << i;
    EXPECT_TRUE(exists(game_path(fmt::format("data/f{:02}.part", i)))) << i;
  }
  EXPECT_FALSE(exists(game_path("data/f03.part")));
  for (const auto& [path, content] : tree(game_folder)) {
    EXPECT_NE(path.substr(path.size() - 4), ".dat") << path << " is in place";
  }
  EXPECT_FALSE(exists(data_dir + "/verified.json"));
  // Nothing after the six was asked for: the run ended before a transfer was free.
  EXPECT_EQ(server.requests("/macos/data/f06.dat"), 0);
}

TEST_F(ParallelDownloadTest, StopEndsEveryTransferInFlightAndTheNextRunCompletes) {
  const std::vector<ReleaseFile> release = numbered_files(20, 4'000);
  publish(make_manifest("1.0", release), release);
  for (int i = 0; i < 16; ++i) serve_held(release[static_cast<std::size_t>(i)]);

  UpdateRequest r = parallel_request(16);
  auto stop = std::make_shared<StopSignal>();
  r.stop = stop;
  std::future<LauncherState> running = std::async(std::launch::async, [r] { return run_once(r); });
  ASSERT_TRUE(wait_for_bytes(r.state, 16'000));  // every one of them under way on disk
  stop->request();
  // The held answers never end by themselves: only the stop can end the run.
  ASSERT_EQ(running.wait_for(seconds(5)), std::future_status::ready);
  const LauncherState s = running.get();
  EXPECT_NE(s.phase, Phase::Ready);
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(exists(game_path(fmt::format("data/f{:02}.part", i)))) << i;
    EXPECT_FALSE(exists(game_path(fmt::format("data/f{:02}.dat", i)))) << i;
  }

  gate->open();
  const LauncherState again = run_once(parallel_request(16));
  EXPECT_EQ(again.phase, Phase::Ready) << again.message;
  for (const ReleaseFile& file : release) {
    EXPECT_EQ(read_file(game_path(file.path)), file.content) << file.path;
  }
}

TEST_F(ParallelDownloadTest, FilesSharingATemporaryNameTakeTurns) {
  // x.pak and x.dat both download into x.part.
  std::vector<ReleaseFile> release = {
      {"data/x.pak", std::string(300'000, 'p'), false},
      {"data/x.dat", std::string(300'000, 'd'), false},
      {"data/y.dat", std::string(1'000, 'y'), false},
  };
  publish(make_manifest("1.0", release), release);
  const LauncherState s = run_once(parallel_request(16));
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  for (const ReleaseFile& file : release) {
    EXPECT_EQ(described_file(game_path(file.path)), describe_content(file.content)) << file.path;
  }
}

TEST_F(ParallelDownloadTest, ServerThatAllowsASingleConnectionGetsEveryFile) {
  const std::vector<ReleaseFile> release = numbered_files(30, 5'000);
  std::map<std::string, std::string> bodies{
      {"/manifest.json", write_manifest(make_manifest("1.0", release))}};
  for (const ReleaseFile& file : release) bodies["/macos/" + file.path] = file.content;
  OneConnectionServer one(std::move(bodies));
  point_at(one.url());
  const LauncherState s = run_once(parallel_request(16));
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  for (const ReleaseFile& file : release) {
    EXPECT_EQ(read_file(game_path(file.path)), file.content) << file.path;
  }
  // Each file was answered once: a request refused unanswered is made again, none twice.
  EXPECT_EQ(one.answered(), 31);
}

// The status names the earliest file still in flight: it moves forward only, never names a file
// already in place, and waits on a slow file while later ones finish.
TEST_F(ParallelDownloadTest, StatusNamesTheEarliestFileStillInFlight) {
  const std::vector<ReleaseFile> release = numbered_files(10, 2'000);
  publish(make_manifest("1.0", release), release);
  serve_held(release[3]);
  HttpSettings settings;
  settings.parallel_transfers = 4;
  settings.read_timeout = seconds(30);
  HttpClient client(settings);
  std::vector<DownloadTarget> targets;
  for (const ReleaseFile& file : release) {
    const std::string local = game_path(file.path);
    targets.push_back(DownloadTarget{server.url() + "macos/" + file.path,
                                     local.substr(0, local.size() - 3) + "part", local,
                                     sha256_hex(file.content), file.content.size()});
  }
  std::vector<std::size_t> named;
  std::vector<std::size_t> verified;
  BatchHooks hooks;
  hooks.prepare = [&](std::size_t) {
    std::filesystem::create_directories(game_folder + "/data");
    return Status::success();
  };
  hooks.earliest_in_flight = [&](std::size_t file) {
    EXPECT_EQ(std::count(verified.begin(), verified.end(), file), 0) << file << " is in place";
    named.push_back(file);
  };
  hooks.verified = [&](std::size_t file, std::uint64_t, Seconds) {
    verified.push_back(file);
    if (verified.size() == release.size() - 1) gate->open();  // all but the held one
    return move_into_place(targets[file].temp_path, targets[file].final_path);
  };
  BatchFigures figures;
  ASSERT_TRUE(download_batch(
                  client, targets.size(), [&](std::size_t i) { return targets[i]; }, hooks, figures)
                  .ok());
  // Files finishing together may skip a name; the order never goes back.
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named.front(), 0u);
  EXPECT_EQ(named.back(), 3u);
  EXPECT_TRUE(std::is_sorted(named.begin(), named.end()) &&
              std::adjacent_find(named.begin(), named.end()) == named.end())
      << ::testing::PrintToString(named);
  ASSERT_EQ(verified.size(), release.size());
  EXPECT_EQ(verified.back(), 3u);
  EXPECT_EQ(figures.files, 10u);
  EXPECT_EQ(figures.bytes, 20'000u);
  EXPECT_EQ(figures.most_in_flight, 4u);
  for (const ReleaseFile& file : release) {
    EXPECT_EQ(read_file(game_path(file.path)), file.content) << file.path;
  }
}

// The pass line of launcher.log tells how many were in flight at most; every file has its line.
TEST_F(ParallelDownloadTest, TheRecordTellsTheTransfersInFlightAndTheProtocol) {
  const std::vector<ReleaseFile> release = numbered_files(40, 3'000);
  publish(make_manifest("1.0", release), release);
  for (int i = 0; i < 8; ++i) serve_held(release[static_cast<std::size_t>(i)]);
  std::thread opener([g = gate] {
    g->wait_for_arrivals(8, seconds(30));
    g->open();
  });
  const auto log = std::make_shared<EventLog>(data_dir);
  UpdateRequest r = parallel_request(8);
  r.events = log;
  const LauncherState s = run_once(r);
  opener.join();
  log->flush();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  const std::string text = read_file(data_dir + "/launcher.log").value_or("");
  std::size_t file_lines = 0;
  for (std::size_t at = text.find("download: data/f"); at != std::string::npos;
       at = text.find("download: data/f", at + 1)) {
    ++file_lines;
  }
  EXPECT_EQ(file_lines, release.size());
  EXPECT_NE(text.find("downloads: 40 files, 120000 bytes in "), std::string::npos) << text;
  EXPECT_NE(text.find("at most 8 at once over HTTP/1.1"), std::string::npos) << text;
}

// Four streams, each below the floor, together above it: a healthy link, not a stalled one. Each
// stream sends at most 1,000 bytes in a window (a piece every 250 ms), so one alone is below a
// floor of 1,500 however the machine is loaded, and four together are above it by twice or more.
TEST_F(ParallelDownloadTest, SpeedFloorCountsTheBytesOfAllTransfers) {
  const std::vector<ReleaseFile> release = numbered_files(4, 2'400);
  publish(make_manifest("1.0", release), release);
  for (const ReleaseFile& file : release) {
    auto body = std::make_shared<const std::string>(file.content);
    server.handle("/macos/" + file.path, [body](httplib::Response& r) {
      // 800 bytes a second, in pieces of 200.
      r.set_content_provider(body->size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) std::this_thread::sleep_for(milliseconds(250));
                               sink.write(body->data() + offset, 200);
                               return true;
                             });
    });
  }
  struct Row {
    const char* name;
    std::size_t in_flight;
    std::uint64_t floor;
    bool completes;
  };
  for (const Row row : {Row{"together_above_the_floor", 4, 1'500, true},
                        Row{"alone_below_the_floor", 1, 1'500, false},
                        Row{"together_below_the_floor", 4, 6'000, false}}) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(game_folder);
    UpdateRequest r = parallel_request(row.in_flight);
    r.http.min_bytes_per_second = row.floor;
    r.http.rate_window = milliseconds(1'000);
    const LauncherState s = run_once(r);
    EXPECT_EQ(s.phase, row.completes ? Phase::Ready : Phase::Failed) << s.message;
    if (!row.completes) {
      EXPECT_NE(
          s.message.find(fmt::format("the server sent less than {} bytes per second", row.floor)),
          std::string::npos)
          << s.message;
    }
  }
}

}  // namespace
}  // namespace ombrel::test
