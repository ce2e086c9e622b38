#pragma once
// The update run's HTTP client: one per run, reused for every request so connections are kept.
// A response body is a pull stream; memory stays bounded whatever the body's size.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/product.h"
#include "common/result.h"
#include "common/stop_signal.h"
#include "formats/byte_source.h"

namespace ombrel {

// Production uses the defaults only; tests shorten the read time-out and trust their own CA.
struct HttpSettings {
  std::string user_agent = "OmbrelLauncher/" + std::string(LAUNCHER_VERSION);
  std::chrono::milliseconds connect_timeout{15'000};
  // No byte for this long while waiting for a response or a body read fails the request.
  std::chrono::milliseconds read_timeout{60'000};
  long max_redirects = 5;
  bool accept_gzip = true;
  // Empty: the system's trusted roots.
  std::string ca_file;
  // When set and requested, a waiting request ends at once with STOPPED_TEXT.
  std::shared_ptr<const StopSignal> stop;
};

inline constexpr std::string_view STOPPED_TEXT = "stopped";

inline constexpr std::size_t HTTP_READ_CHUNK = 65'536;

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
  [[nodiscard]] Result<HttpBody> get(const std::string& url);

 private:
  friend class HttpBody;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel
