// The client on its own: a body far larger than its buffer streams through in order, and a
// response abandoned halfway leaves nothing behind for the next request on the same client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "test_server.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return out;
}

class HttpClientTest : public ::testing::Test {
 public:
  HttpClientTest() {
    // A few KiB of gzip that decode to 4 MiB arrive in one burst, more than the client buffers,
    // so it has to hold the transfer back.
    server.handle("/burst", [this](httplib::Response& r) {
      r.set_header("Content-Encoding", "gzip");
      r.set_content(gzip(burst), "application/octet-stream");
    });
    server.serve("/small", "small body");
    server.serve("/large", pattern(200'000));
    server.fail("/missing", 404);
  }

  std::string read_all(ByteSource& body, std::size_t chunk) {
    std::string out;
    std::string buffer(chunk, '\0');
    while (true) {
      const ReadOutcome got = body.read(buffer.data(), chunk);
      EXPECT_FALSE(got.failed()) << got.error;
      if (got.failed() || got.bytes == 0) return out;
      EXPECT_LE(got.bytes, HTTP_READ_BLOCK);
      out.append(buffer, 0, got.bytes);
    }
  }

  std::string burst = pattern(4 << 20);
  TestServer server;
  HttpClient client;
};

TEST_F(HttpClientTest, LargeDecodedBodyArrivesWholeAndInOrder) {
  Result<HttpBody> body = client.get(server.url() + "burst");
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(describe_content(read_all(body.value(), 70'000)), describe_content(burst));
}

TEST_F(HttpClientTest, AbandonedBodyDoesNotLeakIntoTheNextRequest) {
  {
    Result<HttpBody> body = client.get(server.url() + "burst");
    ASSERT_TRUE(body.ok()) << body.error();
    char first[100];
    ASSERT_EQ(body.value().read(first, sizeof first).bytes, sizeof first);
  }
  Result<HttpBody> next = client.get(server.url() + "small");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(read_all(next.value(), HTTP_READ_BLOCK), "small body");
}

// A body read to its end while its reads waited for the network: the next request still waits for
// its own response, so its status is known before get() returns.
TEST_F(HttpClientTest, NextRequestAfterAWholeBodyWaitsForItsOwnStatus) {
  for (int round = 0; round < 8; ++round) {
    Result<HttpBody> body = client.get(server.url() + "large");
    ASSERT_TRUE(body.ok()) << body.error();
    ASSERT_EQ(read_all(body.value(), HTTP_READ_BLOCK).size(), 200'000u);
    Result<HttpBody> missing = client.get(server.url() + "missing");
    ASSERT_FALSE(missing.ok()) << "round " << round;
    EXPECT_EQ(missing.error().substr(0, 15), "HTTP status 404");
  }
}

// A range is honoured only by a 206 naming exactly that range; every other answer is told apart
// before a byte of it is read, and a range request asks for no compression.
TEST_F(HttpClientTest, RangeIsHonouredOnlyByAMatchingPartialAnswer) {
  // Shared with the server's threads, which may still be sending an abandoned answer when the
  // test ends.
  const auto shared_whole = std::make_shared<const std::string>(pattern(200'000));
  const std::string& whole = *shared_whole;
  // Written on the server's threads: the socket orders it, but no checker can see that.
  std::mutex encodings_mutex;
  std::string encodings;
  server.handle_request("/ranged", [&](const httplib::Request& q, httplib::Response& r) {
    {
      const std::lock_guard lock(encodings_mutex);
      encodings += q.get_header_value("Accept-Encoding") + ";";
    }
    r.set_content(*shared_whole, "application/octet-stream");
  });
  // A provider without a length: the library sends it whole with the status given.
  server.handle_request("/whole", [shared_whole](const httplib::Request&, httplib::Response& r) {
    r.status = 200;
    r.set_chunked_content_provider("application/octet-stream",
                                   [shared_whole](std::size_t, auto& sink) {
                                     sink.write(shared_whole->data(), shared_whole->size());
                                     sink.done();
                                     return true;
                                   });
  });
  server.handle_request("/other", [shared_whole](const httplib::Request&, httplib::Response& r) {
    r.status = 206;
    r.set_header("Content-Range", "bytes 0-99/200000");
    r.set_chunked_content_provider("application/octet-stream",
                                   [shared_whole](std::size_t, auto& sink) {
                                     sink.write(shared_whole->data(), 100);
                                     sink.done();
                                     return true;
                                   });
  });

  Result<HttpBody> part = client.get_range(server.url() + "ranged", {1000, 70'999});
  ASSERT_TRUE(part.ok()) << part.error();
  EXPECT_TRUE(part.value().range_honoured());
  EXPECT_EQ(describe_content(read_all(part.value(), HTTP_READ_BLOCK)),
            describe_content(whole.substr(1000, 70'000)));
  for (const char* path : {"whole", "other"}) {
    Result<HttpBody> answer = client.get_range(server.url() + path, {1000, 1099});
    ASSERT_TRUE(answer.ok()) << path << ": " << answer.error();
    EXPECT_FALSE(answer.value().range_honoured()) << path;
  }
  Result<HttpBody> plain = client.get(server.url() + "ranged");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_FALSE(plain.value().range_honoured());
  EXPECT_EQ(read_all(plain.value(), HTTP_READ_BLOCK).size(), whole.size());
  const std::lock_guard lock(encodings_mutex);
  EXPECT_EQ(encodings, ";gzip;");
}

// The total after "/" must lie beyond the last byte asked for: a total at or before it names a
// file that cannot hold the range. The body read is the range's, one byte long or many.
TEST_F(HttpClientTest, ContentRangeTotalMustLieBeyondTheLastByteAsked) {
  struct Row {
    const char* name;
    ByteRange asked;
    const char* content_range;
    bool honoured;
  } rows[] = {
      {"total one past the last byte", {1000, 1099}, "bytes 1000-1099/1100", true},
      {"total unknown", {1000, 1099}, "bytes 1000-1099/*", true},
      {"total equal to the last byte", {1000, 1099}, "bytes 1000-1099/1099", false},
      {"total below the range", {1000, 1099}, "bytes 1000-1099/500", false},
      {"one byte", {5, 5}, "bytes 5-5/200000", true},
      {"one byte, total equal to it", {5, 5}, "bytes 5-5/5", false},
  };
  const auto shared_whole = std::make_shared<const std::string>(pattern(200'000));
  for (const Row& row : rows) {
    const std::string content_range = row.content_range;
    const ByteRange asked = row.asked;
    server.handle_request("/fixed", [shared_whole, content_range, asked](const httplib::Request&,
                                                                         httplib::Response& r) {
      r.status = 206;
      r.set_header("Content-Range", content_range);
      // A provider without a length: the library sends it as it is, headers untouched.
      r.set_chunked_content_provider(
          "application/octet-stream", [shared_whole, asked](std::size_t, auto& sink) {
            sink.write(shared_whole->data() + asked.first, asked.length());
            sink.done();
            return true;
          });
    });
    Result<HttpBody> answer = client.get_range(server.url() + "fixed", row.asked);
    ASSERT_TRUE(answer.ok()) << row.name << ": " << answer.error();
    EXPECT_EQ(answer.value().range_honoured(), row.honoured) << row.name;
    if (row.honoured) {
      EXPECT_EQ(read_all(answer.value(), HTTP_READ_BLOCK),
                shared_whole->substr(row.asked.first, row.asked.length()))
          << row.name;
    }
  }
}

// A request queued inside the client behind its only connection (as behind a server that takes
// fewer streams or connections than are in flight) owes nothing while that connection moves: it
// waits its turn past the read time-out, and is answered once the slow answer has ended.
TEST_F(HttpClientTest, RequestQueuedBehindAMovingAnswerWaitsItsTurn) {
  // 40 pieces, one every 50 ms: two seconds, twice the read time-out, never silent for long.
  const std::string piece(100, 's');
  server.handle("/slow", [piece](httplib::Response& r) {
    r.set_content_provider(4'000, "application/octet-stream",
                           [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset > 0)
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                             sink.write(piece.data(), piece.size());
                             return true;
                           });
  });
  HttpSettings settings;
  settings.parallel_transfers = 1;
  settings.read_timeout = std::chrono::seconds(1);
  HttpClient one(settings);
  Result<HttpBody> slow = one.start_get(server.url() + "slow");
  Result<HttpBody> queued = one.start_get(server.url() + "small");
  ASSERT_TRUE(slow.ok() && queued.ok());
  {
    HttpBody body = std::move(slow.value());
    while (!body.ready()) ASSERT_TRUE(one.wait_for_any().ok());
    ASSERT_TRUE(body.response().ok());
    EXPECT_EQ(read_all(body, 4'096).size(), 4'000u);
  }
  while (!queued.value().ready()) ASSERT_TRUE(one.wait_for_any().ok());
  const Status answered = queued.value().response();
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(read_all(queued.value(), 4'096), "small body");
}

// A request sent ahead of its turn is driven only by waits: while the caller does other work (a
// patch copying local chunks) longer than the read time-out, the server is not the one silent.
TEST_F(HttpClientTest, TimeBetweenWaitsIsNotTheServersSilence) {
  HttpSettings settings;
  settings.read_timeout = std::chrono::seconds(1);
  HttpClient ahead(settings);
  Result<HttpBody> small = ahead.start_get(server.url() + "small");
  ASSERT_TRUE(small.ok()) << small.error();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(ahead.wait_for(small.value()).ok());
  const Status answered = small.value().response();
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(read_all(small.value(), 4'096), "small body");
}

}  // namespace
}  // namespace ombrel::test
