// Patches and resumes of files whose manifest entry names a chunk index: only the chunks no local
// file holds cross the wire, and any answer that is not what was asked ends with the exact new
// file (downloaded whole) or a clear failure, never another file.
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "chunks/chunk_index.h"
#include "chunks/index_builder.h"
#include "common/file.h"
#include "engine_fixture.h"
#include "one_connection_server.h"
#include "release/game_paths.h"
#include "report/event_format.h"
#include "report/events.h"
#include "support/random_bytes.h"

namespace ombrel::test {
namespace {

ChunkIndex index_of(const std::string& content) {
  ChunkIndexBuilder builder;
  EXPECT_TRUE(builder.feed(content).ok());
  Result<ChunkIndex> index = builder.finish();
  EXPECT_TRUE(index.ok()) << index.error();
  return index.ok() ? index.value() : ChunkIndex{};
}

// The bytes of `next`'s chunks that `old` does not hold.
std::uint64_t missing_bytes(const ChunkIndex& next, const ChunkIndex& old) {
  std::set<Sha256Digest> held;
  for (const ChunkRecord& chunk : old.chunks) held.insert(chunk.sha256);
  std::uint64_t missing = 0;
  for (const ChunkRecord& chunk : next.chunks) {
    if (held.count(chunk.sha256) == 0) missing += chunk.length;
  }
  return missing;
}

class Events final : public EventSink {
 public:
  void report(Event event) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(format_event(event));
  }
  std::vector<std::string> matching(const std::string& start) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.rfind(start, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// How the pak's server answers range requests.
enum class Answer { Honest, Whole, WrongRange, OtherBytes, CutShort, EndsShort, Refused };

class PatchTest : public EngineTest {
 protected:
  // Serves `pak` at data/world.pak (with its index unless `index` is given), counting the body
  // bytes of every answer.
  void release(const std::string& version, const std::string& pak,
               std::optional<std::string> index = std::nullopt,
               std::optional<std::string> named_index = std::nullopt) {
    const std::vector<ReleaseFile> files = {{"bin/game", "#!/bin/sh\necho game\n", true},
                                            {"data/world.pak", pak, false}};
    Manifest manifest = make_manifest(version, files);
    const std::string own = write_chunk_index(index_of(pak));
    const std::string served = index.value_or(own);
    const std::string named = named_index.value_or(own);
    for (FileEntry& entry : manifest.platforms["macos"].files) {
      if (entry.path == "data/world.pak")
        entry.chunks = ChunkIndexRef{sha256_hex(named), named.size()};
    }
    publish(manifest, files);
    server.serve("/chunks/" + sha256_hex(named), served);
    server.handle_request(
        "/macos/data/world.pak", [this, pak](const httplib::Request& q, httplib::Response& r) {
          std::lock_guard lock(counted);
          if (q.ranges.empty()) {
            ++whole_requests;
            pak_bytes_sent += pak.size();
            r.set_content(pak, "application/octet-stream");
            return;
          }
          ++range_requests;
          const auto first = static_cast<std::size_t>(q.ranges[0].first);
          const auto last = static_cast<std::size_t>(q.ranges[0].second);
          const std::size_t length = last - first + 1;
          pak_bytes_sent += answer == Answer::Whole ? pak.size() : length;
          if (answer == Answer::Honest) {
            r.set_content(pak, "application/octet-stream");  // the library cuts the range
            return;
          }
          // A provider without a length is sent as it is, whatever the request's range.
          std::string body = answer == Answer::Whole ? pak : pak.substr(first, length);
          if (answer == Answer::OtherBytes) body[body.size() / 2] ^= 1;
          if (answer == Answer::Refused) {
            r.status = refusal;
            r.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
              sink.write("no ranges here", 14);
              sink.done();
              return true;
            });
            return;
          }
          if (answer == Answer::CutShort || answer == Answer::EndsShort) {
            // Half the range, then the connection closes without the chunked body's end, or the
            // body ends there as if it were all.
            r.status = 206;
            r.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, last, pak.size()));
            const bool clean = answer == Answer::EndsShort;
            r.set_chunked_content_provider("application/octet-stream",
                                           [body, clean](std::size_t, httplib::DataSink& sink) {
                                             sink.write(body.data(), body.size() / 2);
                                             if (clean) sink.done();
                                             return clean;
                                           });
            return;
          }
          r.status = answer == Answer::Whole ? 200 : 206;
          if (answer != Answer::Whole) {
            const std::size_t shown = answer == Answer::WrongRange ? first + 1 : first;
            r.set_header("Content-Range",
                         fmt::format("bytes {}-{}/{}", shown, shown + length - 1, pak.size()));
          }
          r.set_chunked_content_provider("application/octet-stream",
                                         [body](std::size_t, httplib::DataSink& sink) {
                                           sink.write(body.data(), body.size());
                                           sink.done();
                                           return true;
                                         });
        });
  }

  LauncherState logged_run() {
    UpdateRequest r = request();
    r.events = events;
    return run_once(r);
  }

  void reset() {
    std::lock_guard lock(counted);
    pak_bytes_sent = 0;
    whole_requests = range_requests = 0;
    server.reset_counts();
  }

  std::string pak_path() const { return game_path("data/world.pak"); }

  std::mutex counted;
  // Counted on the server's threads, read on the test's.
  std::atomic<std::uint64_t> pak_bytes_sent{0};
  std::atomic<int> whole_requests{0};
  std::atomic<int> range_requests{0};
  std::atomic<Answer> answer{Answer::Honest};
  std::atomic<int> refusal{416};  // the status of Answer::Refused
  std::shared_ptr<Events> events = std::make_shared<Events>();
  const std::string old_pak = pseudo_random_bytes(7, 3 << 20);
};

std::string edited(std::string pak) {
  for (const std::size_t at : {100'000u, 1'500'000u, 2'900'000u}) {
    for (std::size_t i = 0; i < 64; ++i) pak[at + i] = static_cast<char>(pak[at + i] ^ 0x5a);
  }
  return pak;
}

TEST_F(PatchTest, PatchFetchesOnlyTheChangedChunks) {
  const struct {
    const char* name;
    std::string old_pak;
  } rows[] = {
      {"varied bytes", old_pak},
      // Every chunk is cut at the maximum length, and the installed file's are reused too.
      {"uniform bytes", std::string(3 << 20, 'u')},
  };
  int release_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    release(fmt::format("{}.0", ++release_number), row.old_pak);
    ASSERT_EQ(run().phase, Phase::Ready);
    const std::string new_pak = edited(row.old_pak);
    release(fmt::format("{}.1", release_number), new_pak);
    reset();
    events = std::make_shared<Events>();
    const LauncherState s = logged_run();
    ASSERT_EQ(s.phase, Phase::Ready) << s.message;
    EXPECT_EQ(described_file(pak_path()), describe_content(new_pak));
    const std::uint64_t missing = missing_bytes(index_of(new_pak), index_of(row.old_pak));
    EXPECT_GT(missing, 0u);
    EXPECT_LE(missing, 3u * CHUNK_MAX_SIZE);
    EXPECT_EQ(pak_bytes_sent.load(), missing);
    EXPECT_EQ(whole_requests.load(), 0);
    EXPECT_LE(range_requests.load(), 3);
    EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
    EXPECT_EQ(s.total_bytes, new_pak.size());
    // What the rate leaves out: the bytes that did not cross the link.
    EXPECT_EQ(s.reused_bytes, new_pak.size() - missing);
    const std::vector<std::string> patched = events->matching("patch: ");
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(
        patched[0].substr(0, patched[0].find(" (")),
        fmt::format("patch: data/world.pak: {:.1f} MB fetched in {} requests, {:.1f} MB reused",
                    static_cast<double>(missing) / (1 << 20), range_requests.load() + 1,
                    static_cast<double>(new_pak.size() - missing) / (1 << 20)));
    // A run after it finds everything in place.
    reset();
    ASSERT_EQ(run().phase, Phase::Ready);
    EXPECT_EQ(pak_bytes_sent.load(), 0u);
  }
}

// What a first install killed at 80 % leaves: the beginning of the file under its temporary name.
TEST_F(PatchTest, ResumeFromAKilledInstallSendsOnlyTheRest) {
  release("1.0", old_pak);
  ASSERT_TRUE(create_folders(game_path("data")).ok());
  const std::size_t kept = old_pak.size() * 8 / 10;
  ASSERT_TRUE(replace_file(download_temp_path(pak_path()), old_pak.substr(0, kept)).ok());
  const LauncherState s = run();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(pak_path()), describe_content(old_pak));
  EXPECT_LE(pak_bytes_sent.load(), old_pak.size() - kept + CHUNK_MAX_SIZE);
  EXPECT_EQ(whole_requests.load(), 0);
  EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
  EXPECT_FALSE(read_file(download_temp_path(pak_path())).has_value());
}

// A patch cut short by the network keeps the old file; the next run sends at most what is still
// missing.
TEST_F(PatchTest, PatchCutShortKeepsTheOldFileAndContinuesNextRun) {
  release("1.0", old_pak);
  ASSERT_EQ(run().phase, Phase::Ready);
  const std::string new_pak = edited(old_pak);
  release("1.1", new_pak);
  answer = Answer::CutShort;
  const LauncherState cut = run();
  ASSERT_EQ(cut.phase, Phase::Failed);
  EXPECT_NE(cut.message.find("download interrupted"), std::string::npos) << cut.message;
  EXPECT_EQ(described_file(pak_path()), describe_content(old_pak));
  // The .part that stays holds the bytes written, none of the space set aside for the whole file.
  struct stat part {};
  ASSERT_EQ(::stat(download_temp_path(pak_path()).c_str(), &part), 0);
  const auto written = static_cast<std::uint64_t>(part.st_size);
  EXPECT_LT(written, new_pak.size() / 2);
  EXPECT_LT(static_cast<std::uint64_t>(part.st_blocks) * 512, written + (1 << 20))
      << "bytes still set aside";
  answer = Answer::Honest;
  reset();
  const LauncherState s = run();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(pak_path()), describe_content(new_pak));
  EXPECT_LE(pak_bytes_sent.load(), missing_bytes(index_of(new_pak), index_of(old_pak)));
  EXPECT_EQ(whole_requests.load(), 0);
  EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
}

// Every fault ends with the new file, downloaded whole, and the cause in the record.
TEST_F(PatchTest, UnexpectedAnswersFallBackToTheWholeFile) {
  const std::string new_pak = edited(old_pak);
  const std::string other_index = write_chunk_index(index_of(pseudo_random_bytes(8, 1 << 20)));
  struct Row {
    const char* name;
    Answer answer;
    std::optional<std::string> served_index;  // served in place of the pak's
    std::optional<std::string> named_index;   // named by the manifest instead
    const char* cause;
    int status = 0;  // of Answer::Refused
  };
  const std::vector<Row> rows = {
      {"range ignored", Answer::Whole, {}, {}, "did not answer the range request"},
      {"wrong Content-Range", Answer::WrongRange, {}, {}, "did not answer the range request"},
      {"other bytes", Answer::OtherBytes, {}, {}, "from the server is not the index's"},
      {"index swapped", Answer::Honest, other_index, {}, "not the one the manifest names"},
      {"index of another size", Answer::Honest, other_index, other_index,
       "the chunk index is for a file of"},
      {"body ends cleanly short", Answer::EndsShort, {}, {}, "ended early"},
      {"403", Answer::Refused, {}, {}, "refused the range request for bytes", 403},
      {"405", Answer::Refused, {}, {}, "refused the range request for bytes", 405},
      {"416", Answer::Refused, {}, {}, "HTTP status 416", 416},
      {"501", Answer::Refused, {}, {}, "refused the range request for bytes", 501},
      {"503", Answer::Refused, {}, {}, "HTTP status 503 Service Unavailable", 503},
  };
  int round = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row patches from the old file.
    ++round;
    answer = Answer::Honest;
    release(fmt::format("{}.0", round), old_pak);
    ASSERT_EQ(run().phase, Phase::Ready);
    ASSERT_EQ(described_file(pak_path()), describe_content(old_pak));
    answer = row.answer;
    refusal = row.status;
    release(fmt::format("{}.1", round), new_pak, row.served_index, row.named_index);
    reset();
    events = std::make_shared<Events>();
    const LauncherState s = logged_run();
    EXPECT_EQ(s.phase, Phase::Ready) << s.message;
    if (s.phase != Phase::Ready) continue;  // the next rows still say how they fare
    EXPECT_EQ(described_file(pak_path()), describe_content(new_pak));
    EXPECT_EQ(whole_requests.load(), 1);
    EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
    EXPECT_EQ(s.reused_bytes, 0u) << row.name;  // the whole file came over the link
    const std::vector<std::string> fell = events->matching("patch: data/world.pak: downloading");
    ASSERT_EQ(fell.size(), 1u);
    EXPECT_NE(fell[0].find(row.cause), std::string::npos) << fell[0];
  }
}

// An installed file far larger than the new one (sparse here, so the test costs no disk) is read
// only as far as the new file could use: what lies beyond that is fetched, not searched for.
TEST_F(PatchTest, AHugeBasisIsReadOnlyAsFarAsTheNewFileCanUse) {
  const std::uint64_t huge = std::uint64_t{1} << 30;
  struct Row {
    const char* name;
    std::uint64_t at;  // where the new file's bytes lie in the installed one
    bool reused;       // whether they are taken from there
  };
  const std::vector<Row> rows = {
      {"at the start", 0, true},
      {"ending at twice the new size", old_pak.size(), true},
      {"far beyond it", 64u << 20, false},
  };
  int round = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    release(fmt::format("{}.0", ++round), old_pak);
    ASSERT_TRUE(create_folders(game_path("data")).ok());
    const int fd = ::open(pak_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(huge)), 0);
    ASSERT_EQ(::pwrite(fd, old_pak.data(), old_pak.size(), static_cast<off_t>(row.at)),
              static_cast<ssize_t>(old_pak.size()));
    ::close(fd);
    reset();
    const LauncherState s = run();
    ASSERT_EQ(s.phase, Phase::Ready) << s.message;
    EXPECT_EQ(described_file(pak_path()), describe_content(old_pak));
    EXPECT_EQ(whole_requests.load(), 0);
    if (row.reused) {
      // All but the chunks cut differently where the holes meet the file's bytes.
      EXPECT_GE(s.reused_bytes, old_pak.size() - 2 * CHUNK_MAX_SIZE);
    } else {
      EXPECT_EQ(s.reused_bytes, 0u);
      EXPECT_EQ(pak_bytes_sent.load(), old_pak.size());
    }
  }
}

// A stop asked for while a patch cuts a 16 GiB installed file (a hole, read as zeros) into chunks
// ends the run at once, stopped, the installed file as it was. The new file is half the basis,
// so the bound on the read lets it take the whole basis, half a minute of hashing: only the stop
// ends it early. The chunks of the index are none that zeros make, and its file is never asked
// for: the run cannot get past the basis.
TEST_F(PatchTest, AStopIsSeenWhileAHugeBasisIsRead) {
  const std::uint64_t huge = std::uint64_t{16} << 30;
  ChunkIndex index{huge / 2, {}};
  for (std::uint64_t at = 0; at < index.file_size; at += CHUNK_MAX_SIZE) {
    index.chunks.push_back({CHUNK_MAX_SIZE, {}});
    const std::uint64_t number = index.chunks.size();
    std::memcpy(index.chunks.back().sha256.data(), &number, sizeof number);
  }
  const std::string written = write_chunk_index(index);
  const std::vector<ReleaseFile> files = {{"bin/game", "#!/bin/sh\necho game\n", true},
                                          {"data/world.pak", "", false}};
  Manifest manifest = make_manifest("1.0", files);
  for (FileEntry& entry : manifest.platforms["macos"].files) {
    if (entry.path != "data/world.pak") continue;
    entry.size = index.file_size;
    entry.sha256 = sha256_hex("a file no test downloads");
    entry.chunks = ChunkIndexRef{sha256_hex(written), written.size()};
  }
  publish(manifest, files);
  server.serve("/chunks/" + sha256_hex(written), written);
  const std::string marker = "the installed build's first bytes";
  write_file(pak_path(), marker);
  ASSERT_EQ(::truncate(pak_path().c_str(), static_cast<off_t>(huge)), 0);

  UpdateRequest r = request();
  r.events = events;
  auto stop = std::make_shared<StopSignal>();
  r.stop = stop;
  auto running = std::async(std::launch::async, [r] { return run_once(r); });
  const auto ended = [&] {
    return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Polled, not awaited: reading the basis is the moment to stop in.
  while (!reading(pak_path()) && !ended())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(ended()) << "the run ended before it read the basis: " << running.get().message;
  stop->request();
  const auto asked = std::chrono::steady_clock::now();
  const LauncherState s = running.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  EXPECT_NE(s.phase, Phase::Ready);
  EXPECT_EQ(events->matching("stopped"),
            std::vector<std::string>{"stopped: the run was asked to stop"});
  struct stat installed {};
  ASSERT_EQ(::stat(pak_path().c_str(), &installed), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(installed.st_size), huge);
  std::string start(marker.size(), '\0');
  const int fd = ::open(pak_path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::read(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  ::close(fd);
  EXPECT_EQ(start, marker);
  EXPECT_FALSE(exists(download_temp_path(pak_path())));
}

// Odd .part files a run may meet: only the new file's own chunks are taken from them, a link is
// never followed, and what lies past the new file's use is not read.
TEST_F(PatchTest, OddTemporaryFilesOnlyLendTheirMatchingChunks) {
  release("1.0", old_pak);
  const std::size_t kept = old_pak.size() * 8 / 10;
  const std::string outside = temp / "outside.bin";
  struct Row {
    const char* name;
    std::function<void()> stage;
    std::uint64_t most_sent;  // bytes of the pak the server may send
  };
  const std::vector<Row> rows = {
      {"the new file's beginning, then far more junk",
       [&] {
         ASSERT_TRUE(replace_file(download_temp_path(pak_path()),
                                  old_pak.substr(0, kept) + pseudo_random_bytes(9, 16 << 20))
                         .ok());
       },
       old_pak.size() - kept + CHUNK_MAX_SIZE},
      {"a link to a copy of the new file elsewhere",
       [&] {
         ASSERT_TRUE(replace_file(outside, old_pak).ok());
         ASSERT_EQ(::symlink(outside.c_str(), download_temp_path(pak_path()).c_str()), 0);
       },
       old_pak.size()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    remove_file(pak_path());
    remove_file(download_temp_path(pak_path()));
    ASSERT_TRUE(create_folders(game_path("data")).ok());
    row.stage();
    reset();
    const LauncherState s = run();
    EXPECT_EQ(s.phase, Phase::Ready) << s.message;
    EXPECT_EQ(described_file(pak_path()), describe_content(old_pak));
    EXPECT_LE(pak_bytes_sent.load(), row.most_sent);
    EXPECT_FALSE(read_file(download_temp_path(pak_path())).has_value());
  }
  EXPECT_EQ(read_file(outside), old_pak);  // the link's target is untouched
}

// The three runs of missing chunks are asked for together and answered out of order: the first
// range's answer waits until the other two requests have arrived and been answered, which a
// client asking one range at a time never lets happen. The file is still put together in order.
TEST_F(PatchTest, RangesOfOneFileAreInFlightTogetherAndWrittenInOrder) {
  release("1.0", old_pak);
  ASSERT_EQ(run().phase, Phase::Ready);
  const std::string new_pak = edited(old_pak);
  release("1.1", new_pak);
  struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::size_t> firsts;
    int answered = 0;
    bool gave_up = false;
  };
  auto arrivals = std::make_shared<Arrivals>();
  server.handle_request(
      "/macos/data/world.pak",
      [this, arrivals, new_pak](const httplib::Request& q, httplib::Response& r) {
        if (!q.ranges.empty()) {
          ++range_requests;
          const auto first = static_cast<std::size_t>(q.ranges[0].first);
          std::unique_lock lock(arrivals->mutex);
          arrivals->firsts.insert(first);
          arrivals->changed.notify_all();
          const bool earliest_of_all = [&] {
            const auto all_three = [&] { return arrivals->firsts.size() >= 3; };
            if (!arrivals->changed.wait_for(lock, std::chrono::seconds(30), all_three))
              return false;
            return first == *arrivals->firsts.begin();
          }();
          if (earliest_of_all && !arrivals->changed.wait_for(lock, std::chrono::seconds(30), [&] {
                return arrivals->answered >= 2;
              })) {
            arrivals->gave_up = true;
          }
          if (arrivals->firsts.size() < 3) arrivals->gave_up = true;
          ++arrivals->answered;
          arrivals->changed.notify_all();
        } else {
          ++whole_requests;
        }
        r.set_content(new_pak, "application/octet-stream");  // the library cuts the range
      });
  reset();
  const LauncherState s = run();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(pak_path()), describe_content(new_pak));
  EXPECT_EQ(whole_requests.load(), 0);
  EXPECT_EQ(range_requests.load(), 3);
  std::lock_guard lock(arrivals->mutex);
  EXPECT_FALSE(arrivals->gave_up) << "the ranges were not in flight together";
}

// A range sent ahead whose answer is not the asked bytes drops the patch as any wrong answer
// does, after the earlier ranges were already written: the whole file, the cause logged.
TEST_F(PatchTest, AWrongAnswerToALaterRangeFallsBackToTheWholeFile) {
  release("1.0", old_pak);
  ASSERT_EQ(run().phase, Phase::Ready);
  const std::string new_pak = edited(old_pak);
  release("1.1", new_pak);
  server.handle_request(
      "/macos/data/world.pak", [this, new_pak](const httplib::Request& q, httplib::Response& r) {
        if (q.ranges.empty()) {
          ++whole_requests;
          r.set_content(new_pak, "application/octet-stream");
          return;
        }
        ++range_requests;
        const auto first = static_cast<std::size_t>(q.ranges[0].first);
        const auto last = static_cast<std::size_t>(q.ranges[0].second);
        std::string body = new_pak.substr(first, last - first + 1);
        if (first > 2'000'000) body[body.size() / 2] ^= 1;  // the last run's range only
        r.status = 206;
        r.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, last, new_pak.size()));
        // A provider without a length is sent as it is, not cut again by the library.
        r.set_chunked_content_provider("application/octet-stream",
                                       [body](std::size_t, httplib::DataSink& sink) {
                                         sink.write(body.data(), body.size());
                                         sink.done();
                                         return true;
                                       });
      });
  reset();
  const LauncherState s = logged_run();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(pak_path()), describe_content(new_pak));
  EXPECT_EQ(whole_requests.load(), 1);
  EXPECT_EQ(s.downloaded_bytes, s.total_bytes);
  EXPECT_EQ(s.reused_bytes, 0u);
  const std::vector<std::string> fell = events->matching("patch: data/world.pak: downloading");
  ASSERT_EQ(fell.size(), 1u);
  EXPECT_NE(fell[0].find("from the server is not the index's"), std::string::npos) << fell[0];
}

// A server that keeps one connection per client resets the connections the ranges sent ahead
// ask for, unanswered: the patch goes on one range at a time, still fetching only what is
// missing, instead of failing or downloading the whole file.
TEST_F(PatchTest, AServerTakingOneConnectionStillGetsThePatch) {
  release("1.0", old_pak);
  ASSERT_EQ(run().phase, Phase::Ready);
  const std::string new_pak = edited(old_pak);
  const std::vector<ReleaseFile> files = {{"bin/game", "#!/bin/sh\necho game\n", true},
                                          {"data/world.pak", new_pak, false}};
  Manifest manifest = make_manifest("1.1", files);
  const std::string index = write_chunk_index(index_of(new_pak));
  for (FileEntry& entry : manifest.platforms["macos"].files) {
    if (entry.path == "data/world.pak")
      entry.chunks = ChunkIndexRef{sha256_hex(index), index.size()};
  }
  std::map<std::string, std::string> bodies{{"/manifest.json", write_manifest(manifest)},
                                            {"/chunks/" + sha256_hex(index), index}};
  for (const ReleaseFile& file : files) bodies["/macos/" + file.path] = file.content;
  OneConnectionServer one(std::move(bodies));
  point_at(one.url());
  const LauncherState s = logged_run();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(pak_path()), describe_content(new_pak));
  EXPECT_GT(one.refused(), 0) << "no range was sent ahead of its turn";
  EXPECT_EQ(s.reused_bytes, new_pak.size() - missing_bytes(index_of(new_pak), index_of(old_pak)));
  EXPECT_TRUE(events->matching("patch: data/world.pak: downloading").empty());
  // The manifest, the index and one answer per run of missing chunks.
  EXPECT_EQ(one.answered(), 2 + 3);
}

}  // namespace
}  // namespace ombrel::test
