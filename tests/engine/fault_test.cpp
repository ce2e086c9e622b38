// A run that meets a fault fails with one message and loses nothing: installed files stay as they
// were, verified.json is not written, and no request is repeated.
#include <functional>
#include <memory>

#include "engine_fixture.h"
#include "raw_server.h"

namespace ombrel::test {
namespace {

// Installs release 1.0, offers 2.0, and disturbs the delivery in one way per table row. A row's
// arrange function changes what the server, a raw socket server or the environment does and, for a
// fault, returns the message the run must end with. FaultRows then expects the old install to be
// intact, while DeliveryRows expects the new file in place. Only data/world.pak differs between
// the two releases, so it is the one file an update has to fetch.
const std::vector<ReleaseFile> OLD_RELEASE = {
    {"bin/game", "game v1", true},
    {"data/world.pak", std::string(5'000, 'o'), false},
};
const std::vector<ReleaseFile> NEW_RELEASE = {
    {"bin/game", "game v1", true},
    {"data/world.pak", std::string(200'000, 'n'), false},
};

class FaultTest : public EngineTest {
 public:
  // The counts are cleared after the first install, so its requests do not weigh on the limit of
  // one per path. The snapshots are taken before arrange runs and so show the state before the
  // fault. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    publish(make_manifest("1.0", OLD_RELEASE), OLD_RELEASE);
    ASSERT_EQ(run().phase, Phase::Ready);
    publish(make_manifest("2.0", NEW_RELEASE), NEW_RELEASE);
    server.reset_counts();
    installed = tree(game_folder);
    cache_bytes = read_file(data_dir + "/verified.json");
  }

  // The address as error messages show it, with the first 16 hex digits of the new content's
  // SHA-256 as a query. The server's answers are registered under the path alone. server.url()
  // ends in a slash, so none is added.
  [[nodiscard]] std::string world_url() const {
    return server.url() +
           "macos/data/world.pak?h=" + sha256_hex(NEW_RELEASE[1].content).substr(0, 16);
  }

  // Sends the file (or the manifest) to a raw server that answers with `answer`.
  void divert(const std::string& path, std::function<void(RawServer&, int)> answer) {
    // The raw server must exist before the redirect, which carries its address. A diverted
    // download makes one request to each server, and each keeps its own count.
    raw = std::make_unique<RawServer>(std::move(answer));
    server.redirect(path, raw->url() + "diverted");
  }

  std::vector<std::pair<std::string, std::string>> installed;
  std::optional<std::string> cache_bytes;
  // Null unless a row diverts a path, which is how FailsCleanly knows whether there is a second
  // request count to check.
  std::unique_ptr<RawServer> raw;
  // Held by the fixture because guards local to an arrange function would be destroyed before the
  // run starts.
  std::vector<std::unique_ptr<ScopedEnv>> proxies;
};

// Headers for `length` bytes, then only `start` of them.
std::function<void(RawServer&, int)> partial_body(std::size_t length, std::string start,
                                                  std::function<void(RawServer&, int)> then) {
  // Captures by copy, since the handler is called after partial_body has returned. The last
  // argument decides what becomes of the connection while the announced length is still unmet.
  return [=](RawServer& server, int fd) {
    RawServer::send_all(fd,
                        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Length: " +
                            std::to_string(length) + "\r\n\r\n" + start);
    then(server, fd);
  };
}

void just_close(RawServer&, int) {}
void reset_connection(RawServer&, int fd) {
  RawServer::reset(fd);
}
// Keeps the connection open and silent until the raw server shuts down, so the run has to end
// through its own read time-out, which the fixture sets to 1000 ms.
void stall(RawServer& server, int) {
  server.wait_for_shutdown();
}

// Builds the chain from its far end. With 6 hops, hop5 leads to the target, hop4 to hop5 and so on
// down to hop1, whose address is returned; the caller's own redirect to hop1 is the sixth. With 1
// hop the loop does not run and the target itself is returned.
std::string redirect_chain(TestServer& server, int hops, const std::string& target) {
  std::string next = target;
  for (int i = hops - 1; i >= 1; --i) {
    const std::string hop = "/hop" + std::to_string(i);
    server.redirect(hop, next);
    next = server.url() + hop.substr(1);
  }
  return next;
}

struct Fault {
  const char* name;
  // Arranges the fault and returns the expected message.
  std::function<std::string(FaultTest&)> arrange;
  // True for the rows where part of the body reached the disk before the transfer broke off. A
  // complete file with the wrong checksum is not kept.
  bool partial_temp_left = false;
};

// A failing row is named in the report rather than dumped as bytes.
void PrintTo(const Fault& row, std::ostream* out) {
  *out << row.name;
}

class FaultRows : public FaultTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultRows, FailsCleanly) {
  const std::string expected = GetParam().arrange(*this);
  const LauncherState s = run();

  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, expected);
  EXPECT_EQ(exists(game_path("data/world.part")), GetParam().partial_temp_left);
  if (GetParam().partial_temp_left) {
    // The progress counts exactly the bytes that reached the disk before the failure.
    EXPECT_EQ(s.downloaded_bytes, read_file(game_path("data/world.part")).value_or("").size());
    EXPECT_EQ(s.total_bytes, NEW_RELEASE[1].content.size());
  }
  std::vector<std::pair<std::string, std::string>> files = tree(game_folder);
  std::erase_if(files, [](const auto& f) { return f.first == "data/world.part"; });
  EXPECT_EQ(files, installed);
  EXPECT_EQ(read_file(data_dir + "/verified.json"), cache_bytes);
  // No file is asked for twice; the manifest once more, to tell whether the release changed
  // under the run (it did not: no second run).
  EXPECT_LE(server.requests("/manifest.json"), 2);
  EXPECT_LE(server.requests("/macos/data/world.pak"), 1);
  if (raw) {
    EXPECT_EQ(raw->requests(), 1);
  }
}

// Row names become part of the gtest test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultRows,
    ::testing::Values(
        Fault{"manifest_404",
              [](FaultTest& f) {
                f.server.fail("/manifest.json", 404);
                return "Cannot reach the update server: HTTP status 404 Not Found for " +
                       f.server.url() + "manifest.json";
              }},
        Fault{"manifest_500",
              [](FaultTest& f) {
                f.server.fail("/manifest.json", 500);
                return "Cannot reach the update server: HTTP status 500 Internal Server Error "
                       "for " +
                       f.server.url() + "manifest.json";
              }},
        Fault{"manifest_not_json",
              [](FaultTest& f) {
                const std::string body = R"({"version": "2.0", "platforms": {)";
                f.server.serve("/manifest.json", body, "application/json");
                // The expected reason comes from parsing the same cut-off text, so the row checks
                // that the parser's error is passed on, whatever its wording.
                MemorySource source(body);
                return "Bad update information: " + read_manifest(source).error();
              }},
        Fault{"manifest_stalls",
              [](FaultTest& f) {
                // The headers arrive in full, followed by 19 of the 500 announced bytes. The
                // server has therefore been reached, and the failure is reported as bad
                // information instead.
                f.divert("/manifest.json", partial_body(500, R"({"version": "2.0", )", stall));
                return std::string("Bad update information: operation timed out");
              }},
        Fault{"connection_refused",
              [](FaultTest& f) {
                // This changes only the environment. It takes effect because the run's request is
                // built after arrange returns.
                f.point_at("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
                return std::string("Cannot reach the update server: Connection refused");
              }},
        Fault{
            "six_redirects",
            [](FaultTest& f) {
              f.server.serve("/real/manifest.json",
                             write_manifest(make_manifest("2.0", NEW_RELEASE)));
              // One more than the limit: the redirect from /manifest.json is the first, and hop1
              // to hop5 make the other five.
              f.server.redirect("/manifest.json",
                                redirect_chain(f.server, 6, f.server.url() + "real/manifest.json"));
              return std::string("Cannot reach the update server: Maximum (5) redirects followed");
            }},
        Fault{"file_404",
              [](FaultTest& f) {
                f.server.fail("/macos/data/world.pak", 404);
                // The address appears twice: first the one the run asked for, then the one that
                // answered. They are equal here and differ once a redirect lies between them, as
                // in the row with the bare 404 status line.
                return "download failed (" + f.world_url() + "): HTTP status 404 Not Found for " +
                       f.world_url();
              }},
        Fault{"file_500",
              [](FaultTest& f) {
                f.server.fail("/macos/data/world.pak", 500);
                return "download failed (" + f.world_url() +
                       "): HTTP status 500 Internal Server Error for " + f.world_url();
              }},
        Fault{"body_cut_short",
              [](FaultTest& f) {
                f.divert("/macos/data/world.pak",
                         partial_body(200'000, std::string(1'000, 'n'), just_close));
                // 200000 bytes announced less the 1000 sent leaves 199000.
                return std::string(
                    "download interrupted: transfer closed with 199000 bytes remaining to read");
              },
              true},
        Fault{"reset_mid_stream",
              [](FaultTest& f) {
                f.divert("/macos/data/world.pak",
                         partial_body(200'000, std::string(1'000, 'n'), reset_connection));
                return std::string("download interrupted: Recv failure: Connection reset by peer");
              },
              true},
        // A clean close in the middle of a gzip body is an interruption, not other bytes.
        Fault{"gzip_body_ends_early_on_a_clean_close",
              [](FaultTest& f) {
                const std::string packed = gzip(NEW_RELEASE[1].content);
                // No Content-Length is sent, so for HTTP the close is a regular end of the body,
                // and only the gzip stream shows that half is missing. What was decoded before
                // that stays in the temporary file.
                f.divert("/macos/data/world.pak", [packed](RawServer&, int fd) {
                  RawServer::send_all(fd,
                                      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                      "Connection: close\r\n\r\n" +
                                          packed.substr(0, packed.size() / 2));
                });
                return std::string(
                    "download interrupted: Error while processing content unencoding: the "
                    "compressed body ended early");
              },
              true},
        // The final status line has no reason phrase: the redirect's "Found" must not be borrowed.
        Fault{"final_status_without_a_reason_after_a_redirect",
              [](FaultTest& f) {
                f.divert("/macos/data/world.pak", [](RawServer&, int fd) {
                  RawServer::send_all(fd, "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n");
                });
                return "download failed (" + f.world_url() + "): HTTP status 404 Not Found for " +
                       f.raw->url() + "diverted";
              }},
        Fault{"stall_past_read_timeout",
              [](FaultTest& f) {
                f.divert("/macos/data/world.pak",
                         partial_body(200'000, std::string(1'000, 'n'), stall));
                return std::string("download interrupted: operation timed out");
              },
              true},
        Fault{"wrong_bytes",
              [](FaultTest& f) {
                // The same length as the release file, so the size gives nothing away and only the
                // checksum can tell the two apart.
                f.server.serve("/macos/data/world.pak", std::string(200'000, 'w'));
                return f.game_path("data/world.pak") +
                       " is damaged (checksum mismatch); please try again";
              }},
        Fault{"broken_gzip",
              [](FaultTest& f) {
                f.server.handle("/macos/data/world.pak", [](httplib::Response& r) {
                  r.set_header("Content-Encoding", "gzip");
                  // These bytes do not begin with a gzip header, so decoding fails before it
                  // yields any output. That is why the row expects a failed download, not an
                  // interrupted one, and no temporary file.
                  r.set_content(std::string(1'000, 'z'), "application/octet-stream");
                });
                return "download failed (" + f.world_url() +
                       "): Error while processing content unencoding: incorrect header check";
              }},
        Fault{"unsafe_path_before_any_download",
              [](FaultTest& f) {
                Manifest manifest = make_manifest("2.0", NEW_RELEASE);
                // Added behind the valid files, so refusing it before any download means the whole
                // list is checked before the first file is fetched.
                manifest.platforms["macos"].files.push_back(FileEntry{"a/../b", 1, "00", false});
                f.serve_manifest(manifest);
                return std::string("Unsafe path in update: a/../b");
              }}),
    [](const ::testing::TestParamInfo<Fault>& row) { return std::string(row.param.name); });

// SetUp cleared the counts, so the single request is the one for the manifest. The path here is
// the bare parent-folder name, where the table row has it between two other parts.
TEST_F(FaultTest, UnsafePathStopsBeforeAnyFileRequest) {
  Manifest manifest = make_manifest("2.0", NEW_RELEASE);
  manifest.platforms["macos"].files.push_back(FileEntry{"..", 1, "00", false});
  serve_manifest(manifest);
  EXPECT_EQ(run().message, "Unsafe path in update: ..");
  EXPECT_EQ(server.total_requests(), 1);
}

struct Delivery {
  const char* name;
  std::function<void(FaultTest&)> arrange;
};

void PrintTo(const Delivery& row, std::ostream* out) {
  *out << row.name;
}

class DeliveryRows : public FaultTest, public ::testing::WithParamInterface<Delivery> {};

// Ways of delivering that must still end with the right bytes in place.
TEST_P(DeliveryRows, InstallsTheRelease) {
  GetParam().arrange(*this);
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(game_path("data/world.pak")), describe_content(NEW_RELEASE[1].content));
  EXPECT_LE(server.most_requests_of_one_path(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeliveryRows,
    ::testing::Values(
        Delivery{"gzip_body_digest_over_decoded_bytes",
                 [](FaultTest& f) {
                   f.server.handle("/macos/data/world.pak", [](httplib::Response& r) {
                     r.set_header("Content-Encoding", "gzip");
                     // The manifest's digest is taken over the plain content while the body
                     // travels compressed, so hashing the bytes as received would end in a
                     // checksum mismatch.
                     r.set_content(gzip(NEW_RELEASE[1].content), "application/octet-stream");
                   });
                 }},
        Delivery{"five_redirects",
                 [](FaultTest& f) {
                   f.server.serve("/real/manifest.json",
                                  write_manifest(make_manifest("2.0", NEW_RELEASE)));
                   // Exactly at the limit: the redirect from /manifest.json and hop1 to hop4 make
                   // five, one fewer than the row that must fail.
                   f.server.redirect(
                       "/manifest.json",
                       redirect_chain(f.server, 5, f.server.url() + "real/manifest.json"));
                 }},
        Delivery{"proxy_variables_ignored",
                 [](FaultTest& f) {
                   // No server answers on this port, so a client that obeyed one of these
                   // variables would fail to connect. Both spellings are set, replacing the
                   // cleared values from the base fixture.
                   const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
                   for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                            "HTTP_PROXY", "http_proxy"}) {
                     f.proxies.push_back(std::make_unique<ScopedEnv>(name, dead));
                   }
                 }}),
    [](const ::testing::TestParamInfo<Delivery>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ombrel::test
