#pragma once
// One request's own state inside the HTTP client: its libcurl handle, its response head, the body
// bytes waiting for the reader and its bounds. Made afresh for every request and dropped with it,
// so nothing of one answer can be taken for part of another while several are in flight.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "net/gunzip_source.h"
#include "net/http_client.h"

namespace ombrel {

using TransferClock = std::chrono::steady_clock;

// Received bytes wait here until the reader pulls them; when it is full the transfer pauses, so
// a slow disk slows the socket instead of growing memory.
inline constexpr std::size_t TRANSFER_BUFFER_CAPACITY = 128 * 1024;

struct Transfer {
  // Owns `easy`; the settings and headers outlive it (they are the client's).
  Transfer(CURL* easy_handle, const HttpSettings& settings, curl_slist* gzip_headers,
           const std::string& url, const RequestLimits& limits, std::optional<ByteRange> range);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool attached = false;  // in the client's multi handle

  bool done = false;
  CURLcode result = CURLE_OK;
  // Why the request failed on this side (a time-out, a stop, a limit); empty otherwise.
  std::string failure;
  bool status_checked = false;
  bool status_failed = false;
  std::string reason;
  bool https_origin = false;
  // The answer was checked and handed out as a body (HttpBody::response).
  bool began = false;

  std::vector<char> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool paused = false;
  // While a read waits with nothing buffered, its own buffer.
  char* direct = nullptr;
  std::size_t direct_capacity = 0;
  std::size_t direct_filled = 0;

  TransferClock::time_point last_activity = TransferClock::now();
  curl_off_t last_received = 0;
  bool any_header = false;  // a byte of a response arrived

  std::optional<std::uint64_t> body_limit;
  std::uint64_t encoded_handed = 0;  // body bytes as they came, handed to the decoder or reader
  bool over_limit = false;
  std::optional<TransferClock::time_point> deadline;
  bool rate_floor = false;    // asked for
  bool rate_counted = false;  // counted in the client's meter

  // The body's encoding, decoded here rather than by libcurl (see GunzipSource).
  std::string content_encoding;
  std::optional<ByteRange> range;
  std::string content_range;
  std::string range_text;

  struct RawBody final : ByteSource {
    explicit RawBody(Transfer& owner) : transfer(owner) {}
    ReadOutcome read(char* out, std::size_t capacity) override;
    Transfer& transfer;
    // Set by the client: reads the transfer's raw bytes, waiting for the network as needed.
    std::function<ReadOutcome(char*, std::size_t)> pull;
  };
  RawBody raw_body{*this};
  std::unique_ptr<GunzipSource> gunzip;

  [[nodiscard]] std::size_t buffered() const { return end - begin; }
  // A read would not wait for the network.
  [[nodiscard]] bool ready() const {
    return buffered() > 0 || direct_filled > 0 || done || !failure.empty();
  }
  // A paused transfer waits for its reader, not for the server: no time-out runs for it.
  [[nodiscard]] bool waits_for_server() const { return !ready() && !paused; }

  // Body bytes of the final response, as they came over the wire (libcurl's write callback).
  std::size_t accept(const char* data, std::size_t n);
  void header_line(std::string_view line);
  void received(curl_off_t total);
  // Lets a paused transfer go on once the reader made room.
  void resume();
  // Counts `n` more encoded body bytes; false, with `failure` set, past the limit.
  bool take_encoded(std::size_t n);

  [[nodiscard]] bool range_matches() const;
  [[nodiscard]] std::string describe_status() const;
  [[nodiscard]] std::string describe_result() const;
  // A body that cannot be decoded at all fails the request itself, before a reader sees it.
  [[nodiscard]] std::string encoding_problem() const;
  // The request ended before any answer came: nothing was refused by the server's answer, the
  // connection itself was refused or dropped.
  [[nodiscard]] bool ended_without_answer() const;
  // "HTTP/1.1", "HTTP/2"; empty before an answer.
  [[nodiscard]] std::string http_version() const;
};

}  // namespace ombrel
