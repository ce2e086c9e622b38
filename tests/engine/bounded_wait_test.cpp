// Every wait of a run ends, and a stop request ends a run promptly: a server that sends gzip
// members decoding to nothing, one that trickles a byte at a time, a file that takes long to hash.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "engine_fixture.h"
#include "raw_server.h"
#include "studio/release_audit.h"
#include "studio/signing_key.h"
#include "update/install_verify.h"
#include "update/signed_manifest.h"

namespace ombrel::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const ReleaseFile WORLD{"data/world.pak", std::string(60'000, 'w'), false};

bool send_whole(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The 20-byte gzip member of an empty text, over and over, as fast as the client takes it, until
// the client goes away: bytes keep arriving, none decodes.
void empty_gzip_members(RawServer&, int fd) {
  const std::string member = gzip("");
  std::string batch;
  while (batch.size() < 65'536) batch += member;
  if (!send_whole(fd,
                  "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Encoding: gzip\r\nConnection: close\r\n\r\n")) {
    return;
  }
  while (send_whole(fd, batch)) {
  }
}

// The same, counting the bytes the client has taken into `sent`.
std::function<void(RawServer&, int)> counted_empty_gzip_members(
    std::shared_ptr<std::atomic<std::uint64_t>> sent) {
  return [sent](RawServer&, int fd) {
    const std::string member = gzip("");
    std::string batch;
    while (batch.size() < 65'536) batch += member;
    if (!send_whole(fd,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Encoding: gzip\r\nConnection: close\r\n\r\n")) {
      return;
    }
    while (send_whole(fd, batch)) *sent += batch.size();
  };
}

// Polls `condition` until it holds or 30 s have passed; whether it holds.
bool wait_until(const std::function<bool()>& condition) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Headers for `length` bytes, then `content` in pieces of `piece` bytes, one every `every`
// (blanks where `content` runs out, which a JSON reader takes as white space).
std::function<void(RawServer&, int)> paced(std::size_t length, std::string content,
                                           std::size_t piece, milliseconds every) {
  content.resize(length, ' ');
  return [=](RawServer& server, int fd) {
    if (!send_whole(fd,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Length: " +
                        std::to_string(length) + "\r\n\r\n")) {
      return;
    }
    for (std::size_t at = 0; at < length && server.pause(every); at += piece) {
      if (!send_whole(fd, content.substr(at, piece))) return;
    }
  };
}

std::function<void(RawServer&, int)> trickle(std::size_t length, milliseconds every) {
  return paced(length, {}, 1, every);
}

class BoundedWaitTest : public EngineTest {
 public:
  BoundedWaitTest() {
    publish(make_manifest("1.0", {WORLD}), {WORLD});
    const Result<std::string> key = create_signing_key_file(temp / "release.pem");
    if (key.ok()) public_key = key.value();
  }

  void divert(const std::string& path, std::function<void(RawServer&, int)> answer) {
    raw = std::make_unique<RawServer>(std::move(answer));
    server.redirect(path, raw->url() + "diverted");
  }

  // Runs `r` as the worker thread does; a run still going after `limit` fails the test and is
  // then asked to stop.
  LauncherState run_within(UpdateRequest r, Clock::duration limit) {
    auto stop = std::make_shared<StopSignal>();
    r.stop = stop;
    const StateHandle state = r.state;
    auto run = std::async(std::launch::async, [r = std::move(r)] { update_thread_body(r); });
    if (run.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the run went on past its limit";
      stop->request();
    }
    run.get();
    return snapshot(state);
  }

  // Starts a run on a worker, asks it to stop once `inside` says it is inside the wait, and
  // returns how long the stop took (the worker joined).
  Clock::duration stop_once(UpdateRequest r, const std::function<bool()>& inside) {
    UpdateWorker worker;
    worker.start(std::move(r));
    EXPECT_TRUE(wait_until(inside)) << "the run never got there";
    const auto asked = Clock::now();
    worker.stop();
    return Clock::now() - asked;
  }

  std::string public_key;
  std::unique_ptr<RawServer> raw;
};

struct EndRow {
  const char* name;
  // Diverts a request and adjusts the run's request.
  std::function<void(BoundedWaitTest&, UpdateRequest&)> arrange;
  std::function<std::string(const BoundedWaitTest&)> message;
  // What the signature's refusal must say; empty where the signature must not be refused.
  std::string refusal = {};
};

void PrintTo(const EndRow& row, std::ostream* out) {
  *out << row.name;
}

class EndRows : public BoundedWaitTest, public ::testing::WithParamInterface<EndRow> {};

// Each ends the run with its message well before the client's read time-out would have: the
// bytes keep coming, so only a bound on the body or on the time ends the wait.
TEST_P(EndRows, RunEndsWithItsMessage) {
  const EndRow& row = GetParam();
  UpdateRequest r = request();
  std::string refusal;
  r.on_signature_refused = [&refusal](const std::string& cause) { refusal = cause; };
  row.arrange(*this, r);
  const LauncherState s = run_within(std::move(r), std::chrono::seconds(60));
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, row.message(*this));
  if (row.refusal.empty()) {
    EXPECT_EQ(refusal, "") << "no signature refusal was expected";
  } else {
    EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
  }
  EXPECT_FALSE(exists(game_path(WORLD.path)));
}

const auto SIGNED = [](BoundedWaitTest& f, UpdateRequest& r) {
  r.release_keys = {f.public_key};
  f.server.serve("/manifest.json.sig", "never read");
};

INSTANTIATE_TEST_SUITE_P(
    Rows, EndRows,
    ::testing::Values(
        EndRow{"manifest_of_empty_gzip_members",
               [](BoundedWaitTest& f, UpdateRequest&) {
                 f.divert("/manifest.json", empty_gzip_members);
               },
               [](const BoundedWaitTest&) {
                 return std::string(
                     "Bad update information: the response is longer than its "
                     "limit of 268435456 bytes");
               }},
        EndRow{"signature_of_empty_gzip_members",
               [](BoundedWaitTest& f, UpdateRequest& r) {
                 SIGNED(f, r);
                 f.divert("/manifest.json.sig", empty_gzip_members);
               },
               [](const BoundedWaitTest&) { return std::string(UNSIGNED_RELEASE_TEXT); },
               "missing signature: the response is longer than its limit of 4096 bytes"},
        EndRow{"file_of_empty_gzip_members",
               [](BoundedWaitTest& f, UpdateRequest&) {
                 f.divert("/macos/" + WORLD.path, empty_gzip_members);
               },
               [](const BoundedWaitTest& f) {
                 return f.game_path(WORLD.path) +
                        " is damaged (checksum mismatch); please try again";
               }},
        EndRow{"manifest_trickle_past_its_deadline",
               [](BoundedWaitTest& f, UpdateRequest& r) {
                 r.http.manifest_time_limit = milliseconds(1'500);
                 f.divert("/manifest.json", trickle(1'000'000, milliseconds(100)));
               },
               [](const BoundedWaitTest&) {
                 return std::string(
                     "Bad update information: operation timed out: the time allowed for the "
                     "request has passed");
               }},
        EndRow{"signature_trickle_past_the_manifests_deadline",
               [](BoundedWaitTest& f, UpdateRequest& r) {
                 SIGNED(f, r);
                 r.http.manifest_time_limit = milliseconds(1'500);
                 f.divert("/manifest.json.sig", trickle(4'000, milliseconds(100)));
               },
               [](const BoundedWaitTest&) { return std::string(UNSIGNED_RELEASE_TEXT); },
               "operation timed out: the time allowed for the request has passed"},
        EndRow{"file_trickle_below_the_floor",
               [](BoundedWaitTest& f, UpdateRequest& r) {
                 r.http.rate_window = milliseconds(1'500);
                 f.divert("/macos/" + WORLD.path, trickle(WORLD.content.size(), milliseconds(100)));
               },
               [](const BoundedWaitTest&) {
                 return std::string(
                     "download interrupted: the server sent less than 1024 bytes per second for "
                     "1.5 seconds");
               }}),
    [](const ::testing::TestParamInfo<EndRow>& row) { return std::string(row.param.name); });

// Slow, but faster than the floor in every window: the download completes.
TEST_F(BoundedWaitTest, AFileAboveTheFloorDownloads) {
  UpdateRequest r = request();
  r.http.rate_window = milliseconds(300);
  divert("/macos/" + WORLD.path,
         paced(WORLD.content.size(), WORLD.content, 2'048, milliseconds(50)));
  const LauncherState s = run_within(std::move(r), std::chrono::seconds(30));
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(game_path(WORLD.path)), describe_content(WORLD.content));
}

// verify and audit read the same bodies through the same client.
TEST_F(BoundedWaitTest, VerifyAndAuditEndOnEmptyGzipMembers) {
  divert("/macos/" + WORLD.path, empty_gzip_members);
  ManifestTrust trust;
  trust.release_keys.clear();
  auto audit =
      std::async(std::launch::async, [&] { return audit_release(server.url(), {}, {}, trust); });
  ASSERT_EQ(audit.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Result<AuditReport> audited = audit.get();
  ASSERT_TRUE(audited.ok()) << audited.error();
  ASSERT_EQ(audited->findings.size(), 1u);
  EXPECT_EQ(finding_line(audited->findings[0]),
            "interrupted: data/world.pak (after 0 bytes: the response is longer than its limit "
            "of 60000 bytes)");

  divert("/manifest.json", empty_gzip_members);
  auto verify = std::async(std::launch::async, [&] {
    VerifyOptions options;
    options.trust = trust;
    return verify_install(options);
  });
  ASSERT_EQ(verify.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Result<VerifyReport> verified = verify.get();
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(),
            "Bad update information: the response is longer than its limit of 268435456 bytes");
}

// Closing the window while a large file arrives as gzip members that decode to nothing: its
// listed size allows the body more than a gigabyte on the wire, so the stop ends the wait first.
TEST_F(BoundedWaitTest, StopEndsADownloadOfEmptyGzipMembers) {
  Manifest manifest = make_manifest("1.0", {WORLD});
  manifest.platforms["macos"].files.at(0).size = 1ull << 30;
  serve_manifest(manifest);
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  divert("/macos/" + WORLD.path, counted_empty_gzip_members(sent));
  UpdateRequest r = request();
  const StateHandle state = r.state;
  // Far more than the sockets' buffers hold: the client is reading the body.
  const Clock::duration took = stop_once(std::move(r), [&] { return *sent > (64u << 20); });
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(snapshot(state).phase, Phase::Downloading);
}

// 16 GiB of zeros without taking the disk space: a hole reads as zeros, and hashing it takes
// far longer than the test allows the stop.
class LongHashTest : public BoundedWaitTest {
 public:
  // SHA-256 of 16 GiB of zero bytes, from `openssl dgst -sha256` over such a file.
  static constexpr const char* ZEROS_16_GIB_SHA256 =
      "07d217ebccc55480b7afa191674ec5da87f2d14efbc04dbc7e40efe345f16776";
  static constexpr std::uint64_t SIZE = 16ull << 30;

  LongHashTest() {
    Manifest manifest = make_manifest("1.0", {{"data/huge.pak", "", false}});
    FileEntry& huge = manifest.platforms["macos"].files.at(0);
    huge.size = SIZE;
    huge.sha256 = ZEROS_16_GIB_SHA256;
    serve_manifest(manifest);
    write_file(game_path("data/huge.pak"), "");
    if (::truncate(game_path("data/huge.pak").c_str(), static_cast<off_t>(SIZE)) != 0) {
      ADD_FAILURE() << "cannot make a sparse file";
    }
  }
};

// The file is the right one, so a run that finished the hash after the stop would end Ready.
TEST_F(LongHashTest, StopCutsTheCheckPassShortAndTheRunNeverEndsReady) {
  UpdateRequest r = request();
  const StateHandle state = r.state;
  const Clock::duration took =
      stop_once(std::move(r), [&] { return reading(game_path("data/huge.pak")); });
  EXPECT_LT(took, std::chrono::seconds(1));
  const LauncherState s = snapshot(state);
  EXPECT_EQ(s.phase, Phase::Checking);
  EXPECT_EQ(s.message, "Checking files… 1/1");
  EXPECT_FALSE(exists(data_dir + "/verified.json"));
}

TEST_F(LongHashTest, StopCutsVerifyShort) {
  VerifyOptions options;
  options.trust.release_keys.clear();
  options.full = true;
  auto stop = std::make_shared<StopSignal>();
  options.stop = stop;
  auto verify = std::async(std::launch::async, [&] { return verify_install(options); });
  EXPECT_TRUE(wait_until([&] { return reading(game_path("data/huge.pak")); }))
      << "verify never hashed the file";
  stop->request();
  const auto asked = Clock::now();
  const bool ended = verify.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "verify went on hashing after the stop";
  const Result<VerifyReport> verified = verify.get();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), STOPPED_TEXT);
}

}  // namespace
}  // namespace ombrel::test
