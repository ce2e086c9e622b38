#pragma once
// The update run's HTTP client: one per run, reused for every request so connections are kept.
// A response body is a pull stream; memory stays bounded whatever the body's size.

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
  // A download (RequestLimits::rate_floor) that delivers less than this many bytes a second,
  // averaged over `rate_window`, fails: a trickle that keeps resetting the read time-out
  // cannot hold a run for hours.
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::milliseconds rate_window{60'000};
  // The manifest and its signature together must have arrived within this time.
  std::chrono::milliseconds manifest_time_limit{300'000};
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

// The body of a response whose status was below 400. Reads give bytes, 0 at the end, or the
// client's description of a failure. Must not outlive its client; a new request on the same
// client ends it.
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

  [[nodiscard]] const HttpSettings& settings() const;
  // The status of the latest request's final response; 0 when none came (a transport failure).
  // Tells a server's refusal apart from a broken connection.
  [[nodiscard]] long response_status() const;

 private:
  friend class HttpBody;
  [[nodiscard]] Result<HttpBody> request(const std::string& url, const RequestLimits& limits,
                                         std::optional<ByteRange> range);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel
