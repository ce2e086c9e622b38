#pragma once
// The update run's HTTP client: one per run, reused for every request so connections are kept.
// A response body is a pull stream; memory stays bounded whatever the body's size. Several
// requests may be in flight at once: over HTTPS with HTTP/2 they share one connection as
// streams, over HTTP/1.1 each takes a keep-alive connection of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_source.h"
#include "common/product.h"
#include "common/result.h"
#include "common/stop_signal.h"

namespace ombrel {

// The launcher and ombrel-cli keep every default and set only `stop`; tests shorten the time-outs
// and trust their own CA.
struct HttpSettings {
  std::string user_agent = "OmbrelLauncher/" + std::string(LAUNCHER_VERSION);
  std::chrono::milliseconds connect_timeout{15'000};
  // No byte for this long while waiting for a response or a body read fails the request.
  std::chrono::milliseconds read_timeout{60'000};
  long max_redirects = 5;
  bool accept_gzip = true;
  // Empty: the system's trusted roots.
  std::string ca_file;
  // When set and requested, a request ends with STOPPED_TEXT at its next wait or read.
  std::shared_ptr<const StopSignal> stop;
  // Downloads (RequestLimits::rate_floor) that deliver less than this many bytes a second
  // together, averaged over `rate_window`, fail: a trickle that keeps resetting the read
  // time-out cannot hold a run for hours. Counted over all of them, so many slow streams on a
  // healthy link are not taken for a stalled one.
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::milliseconds rate_window{60'000};
  // The manifest and its signature together must have arrived within this time.
  std::chrono::milliseconds manifest_time_limit{300'000};
  // Requests a caller keeps in flight at once, and so the connections to one host over
  // HTTP/1.1 (HTTP/2 carries them all on one).
  std::size_t parallel_transfers = 16;
};

// Bounds of one request beyond the client's settings.
struct RequestLimits {
  // The most bytes the reader takes from the body, decoded. The bytes on the wire are held to
  // encoded_body_limit of it, so a body that decodes to nothing still ends.
  std::optional<std::uint64_t> body_bytes;
  // The request, body included, ends with a time-out here however steadily bytes arrive.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // A file download: held to the settings' minimum rate once the response has begun.
  bool rate_floor = false;
};

// How long an encoded body may be for `decoded` bytes: gzip's framing adds about 20 bytes per
// member and 5 per stored block, far less than this margin, so no honest body comes near it.
[[nodiscard]] constexpr std::uint64_t encoded_body_limit(std::uint64_t decoded) {
  constexpr std::uint64_t MARGIN = 65'536;
  const std::uint64_t extra = decoded / 8 + MARGIN;
  return decoded > UINT64_MAX - extra ? UINT64_MAX : decoded + extra;
}

inline constexpr std::size_t HTTP_READ_BLOCK = 65'536;

// Bytes `first` to `last` of a body, both included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  [[nodiscard]] std::uint64_t length() const { return last - first + 1; }
};

class HttpClient;

// The body of a response whose status was below 400 (from get), or of a request still on its way
// (from start_get). Reads give bytes, 0 at the end, or the client's description of a failure.
// Must not outlive its client; dropping it ends its transfer.
class HttpBody final : public ByteSource {
 public:
  HttpBody(HttpBody&& other) noexcept;
  HttpBody& operator=(HttpBody&& other) noexcept;
  HttpBody(const HttpBody&) = delete;
  HttpBody& operator=(const HttpBody&) = delete;
  ~HttpBody() override;

  ReadOutcome read(char* buffer, std::size_t capacity) override;
  // The read failed because the body ran past RequestLimits::body_bytes on the wire.
  [[nodiscard]] bool over_limit() const;
  // For a range request: the answer is a 206 whose Content-Range names exactly that range, so
  // the body is those bytes. Anything else (a 200 with the whole body, another range, an encoded
  // body) is for the caller to put aside unread.
  [[nodiscard]] bool range_honoured() const;

  // For start_get: a read would not wait for the network (bytes are here, or the transfer
  // ended).
  [[nodiscard]] bool ready() const;
  // For start_get, once ready(): how the request went before its body, as get() tells it (a
  // transport failure, a time-out, a status of 400 or above). Success starts the body.
  [[nodiscard]] Status response();
  // The request ended without any answer: the connection was refused or dropped unanswered.
  [[nodiscard]] bool unanswered() const;
  // The protocol of the answer ("HTTP/1.1", "HTTP/2"); empty before one.
  [[nodiscard]] std::string http_version() const;

 private:
  friend class HttpClient;
  HttpBody(HttpClient* client, std::uint64_t transfer) : client_(client), transfer_(transfer) {}
  void end_transfer();
  HttpClient* client_ = nullptr;
  std::uint64_t transfer_ = 0;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET and waits for the response to begin. Fails, with a description a player can
  // read, on a transport failure, a time-out or a status of 400 or above, before any body byte.
  [[nodiscard]] Result<HttpBody> get(const std::string& url, const RequestLimits& limits = {});
  // The same for bytes `range` of the body, asked without compression. The body is held to the
  // range's length on top of `limits`; see HttpBody::range_honoured.
  [[nodiscard]] Result<HttpBody> get_range(const std::string& url, ByteRange range,
                                           const RequestLimits& limits = {});

  // Sends a GET and returns at once; the body tells when it is ready. Drive several with
  // wait_for_any.
  [[nodiscard]] Result<HttpBody> start_get(const std::string& url,
                                           const RequestLimits& limits = {});
  // The same for bytes `range` of the body, as get_range asks them.
  [[nodiscard]] Result<HttpBody> start_get_range(const std::string& url, ByteRange range,
                                                 const RequestLimits& limits = {});
  // Lets every transfer in flight move until `body` is ready(), or the run is stopped.
  [[nodiscard]] Status wait_for(const HttpBody& body);
  // Lets every transfer in flight move until one body of this client is ready(), or the run is
  // stopped (STOPPED_TEXT); time-outs and limits make the body concerned ready with its failure.
  [[nodiscard]] Status wait_for_any();
  // At most this many connections to one host from now on (at least 1).
  void limit_connections(std::size_t count);

  [[nodiscard]] const HttpSettings& settings() const;
  // The status of the latest request's final response (get, get_range, or a started one once
  // HttpBody::response was asked); 0 when none came (a transport failure). Tells a server's
  // refusal apart from a broken connection.
  [[nodiscard]] long response_status() const;

 private:
  friend class HttpBody;
  [[nodiscard]] Result<HttpBody> request(const std::string& url, const RequestLimits& limits,
                                         std::optional<ByteRange> range, bool wait);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel
