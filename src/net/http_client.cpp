#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/system_error.h"
#include "net/gunzip_source.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

using Clock = std::chrono::steady_clock;

// Received bytes wait here until the reader pulls them; when it is full the transfer pauses, so
// a slow disk slows the socket instead of growing memory.
constexpr std::size_t BODY_BUFFER_CAPACITY = 128 * 1024;
// How often a wait looks at the stop request: closing the window ends a transfer this soon.
constexpr long long STOP_CHECK_MS = 100;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https:";
  return equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
}

std::string_view standard_reason(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string setup_error;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The transfer in flight, if any; `transfer` tells bodies of earlier requests apart.
  std::uint64_t transfer = 0;
  bool attached = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;
  bool status_checked = false;
  bool status_failed = false;
  std::string reason;
  bool https_origin = false;

  std::vector<char> buffer = std::vector<char>(BODY_BUFFER_CAPACITY);
  std::size_t begin = 0;
  std::size_t end = 0;
  bool paused = false;
  // While a read waits with nothing buffered, its own buffer.
  char* direct = nullptr;
  std::size_t direct_capacity = 0;
  std::size_t direct_filled = 0;

  Clock::time_point last_activity;
  curl_off_t last_received = 0;

  // This request's own bounds (RequestLimits).
  std::optional<std::uint64_t> body_limit;
  std::uint64_t encoded_handed = 0;  // body bytes as they came, handed to the decoder or reader
  bool over_limit = false;
  std::optional<Clock::time_point> deadline;
  bool rate_floor = false;
  Clock::time_point window_start;
  std::uint64_t window_bytes = 0;  // decoded bytes the reader took since window_start

  // The body's encoding, decoded here rather than by libcurl (see GunzipSource).
  std::string content_encoding;
  // A range request's range, and the final response's Content-Range.
  std::optional<ByteRange> range;
  std::string content_range;
  struct RawBody final : ByteSource {
    explicit RawBody(Impl& owner) : impl(owner) {}
    ReadOutcome read(char* out, std::size_t capacity) override {
      return impl.read_raw(out, capacity);
    }
    Impl& impl;
  };
  RawBody raw_body{*this};
  std::unique_ptr<GunzipSource> gunzip;
  curl_slist* request_headers = nullptr;

  // A 206 whose Content-Range is "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") for the range
  // asked, with an unencoded body.
  [[nodiscard]] bool range_matches() const {
    if (!range) return false;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 206) return false;
    if (!content_encoding.empty() && content_encoding != "identity") return false;
    const std::string expected = fmt::format("bytes {}-{}/", range->first, range->last);
    const std::string_view got = content_range;
    if (got.size() <= expected.size() ||
        !equals_ignoring_ascii_case(got.substr(0, expected.size()), expected)) {
      return false;
    }
    const std::string_view total = got.substr(expected.size());
    if (total == "*") return true;
    std::uint64_t value = 0;
    for (const char c : total) {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > range->last;
  }

  [[nodiscard]] std::size_t buffered() const { return end - begin; }

  void detach() {
    if (attached) {
      curl_multi_remove_handle(multi, easy);
      attached = false;
    }
  }

  void start_transfer() {
    ++transfer;
    done = false;
    result = CURLE_OK;
    failure.clear();
    status_checked = false;
    status_failed = false;
    reason.clear();
    begin = end = 0;
    paused = false;
    // What a read of the previous body left here must not pass for this response's first bytes:
    // the request would seem answered before its headers (status, encoding) had arrived.
    direct = nullptr;
    direct_capacity = 0;
    direct_filled = 0;
    last_activity = Clock::now();
    last_received = 0;
    body_limit.reset();
    encoded_handed = 0;
    over_limit = false;
    deadline.reset();
    rate_floor = false;
    window_bytes = 0;
    error_buffer[0] = '\0';
    content_encoding.clear();
    range.reset();
    content_range.clear();
    gunzip.reset();
  }

  // Called by libcurl with body bytes of the final response, as they came over the wire.
  std::size_t accept(const char* data, std::size_t n) {
    last_activity = Clock::now();
    if (!status_checked) {
      status_checked = true;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 400) {
        status_failed = true;
        return 0;  // aborts the transfer: an error body is never handed out
      }
    }
    const std::size_t total = n;
    if (direct != nullptr && direct_filled < direct_capacity && buffered() == 0) {
      // A reader waits with nothing buffered: fill its own buffer first, saving a copy. What
      // does not fit goes to the empty buffer below, so this chunk is never held back.
      const std::size_t k = std::min(n, direct_capacity - direct_filled);
      std::memcpy(direct + direct_filled, data, k);
      direct_filled += k;
      data += k;
      n -= k;
      if (n == 0) return total;
    }
    if (end + n > buffer.size() && begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, buffered());
      end -= begin;
      begin = 0;
    }
    if (end + n > buffer.size()) {
      if (buffered() > 0) {
        paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      buffer.resize(n);
    }
    std::memcpy(buffer.data() + end, data, n);
    end += n;
    return total;
  }

  void header_line(std::string_view line) {
    last_activity = Clock::now();
    constexpr std::string_view ENCODING = "content-encoding:";
    if (line.size() > ENCODING.size() &&
        equals_ignoring_ascii_case(line.substr(0, ENCODING.size()), ENCODING)) {
      content_encoding = ascii_lower(trim_white_space(line.substr(ENCODING.size())));
      return;
    }
    constexpr std::string_view RANGE = "content-range:";
    if (line.size() > RANGE.size() &&
        equals_ignoring_ascii_case(line.substr(0, RANGE.size()), RANGE)) {
      content_range = std::string(trim_white_space(line.substr(RANGE.size())));
      return;
    }
    if (line.substr(0, 5) != "HTTP/") return;
    // "HTTP/1.1 404 Not Found": keep the reason of the latest status line; each response
    // (a redirect's too) has headers of its own
    reason.clear();
    content_encoding.clear();
    content_range.clear();
    const std::size_t code_at = line.find(' ');
    if (code_at == std::string_view::npos) return;
    const std::size_t reason_at = line.find(' ', code_at + 1);
    if (reason_at == std::string_view::npos) return;
    std::string_view text = line.substr(reason_at + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
      text.remove_suffix(1);
    }
    reason = std::string(text);
  }

  void received(curl_off_t total) {
    if (total > last_received) {
      last_received = total;
      last_activity = Clock::now();
    }
  }

  std::string describe_status() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::string_view text = reason;
    if (text.empty()) text = standard_reason(status);
    const char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    const std::string where = url != nullptr ? url : "";
    if (text.empty()) return fmt::format("HTTP status {} for {}", status, where);
    return fmt::format("HTTP status {} {} for {}", status, text, where);
  }

  std::string describe_result() const {
    if (status_failed) return describe_status();
    switch (result) {
      case CURLE_COULDNT_CONNECT: {
        long os_error = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
        if (os_error != 0) return system_error_text(static_cast<int>(os_error));
        break;
      }
      case CURLE_UNSUPPORTED_PROTOCOL:
        if (https_origin) {
          const char* url = nullptr;
          curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
          if (url != nullptr && !starts_with_https(url)) {
            return fmt::format("refused to follow a redirect from HTTPS to {}", url);
          }
        }
        break;
      default:
        break;
    }
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(result);
  }

  // Lets libcurl work, then collects a finished transfer. False with `failure` set when the
  // multi handle itself broke.
  bool perform() {
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
      failure = curl_multi_strerror(code);
      return false;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        done = true;
        result = message->data.result;
      }
    }
    return true;
  }

  // The ends of a request besides the read time-out: the stop request, the request's deadline
  // and a download's minimum rate. False, with `failure` set, once one is reached. Checked at
  // every read and every wake-up, so neither a steady trickle nor a body that decodes to nothing
  // outlasts them.
  bool within_bounds(Clock::time_point now) {
    if (settings.stop && settings.stop->requested()) {
      failure = STOPPED_TEXT;
      return false;
    }
    if (deadline && now >= *deadline) {
      failure = "operation timed out: the time allowed for the request has passed";
      return false;
    }
    if (rate_floor && now - window_start >= settings.rate_window) {
      const auto window_ms = static_cast<std::uint64_t>(settings.rate_window.count());
      if (window_bytes < settings.min_bytes_per_second * window_ms / 1000) {
        failure =
            fmt::format("the server sent less than {} bytes per second for {:g} seconds",
                        settings.min_bytes_per_second, static_cast<double>(window_ms) / 1000.0);
        return false;
      }
      window_start = now;
      window_bytes = 0;
    }
    return true;
  }

  // Counts `n` more encoded body bytes; false, with `failure` set, once they run past what the
  // decoded limit allows.
  bool take_encoded(std::size_t n) {
    if (body_limit && encoded_handed + n > encoded_body_limit(*body_limit)) {
      over_limit = true;
      failure = fmt::format("the response is longer than its limit of {} bytes", *body_limit);
      return false;
    }
    encoded_handed += n;
    return true;
  }

  // Drives the transfer until there are bytes to hand out, it has ended, or nothing arrived for
  // the read time-out.
  bool wait_for_data() {
    while (true) {
      if (!perform()) return false;
      if (buffered() > 0 || direct_filled > 0 || done) return true;
      Clock::time_point until = last_activity + settings.read_timeout;
      const Clock::time_point now = Clock::now();
      if (now >= until) {
        failure = "operation timed out";
        return false;
      }
      if (!within_bounds(now)) return false;
      if (deadline) until = std::min(until, *deadline);
      if (rate_floor) until = std::min(until, window_start + settings.rate_window);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      // A stop request is seen within this time.
      if (settings.stop) left = std::min<long long>(left, STOP_CHECK_MS);
      const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      const CURLMcode code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (code != CURLM_OK) {
        failure = curl_multi_strerror(code);
        return false;
      }
    }
  }

  void resume() {
    if (!paused) return;
    paused = false;
    last_activity = Clock::now();
    curl_easy_pause(easy, CURLPAUSE_CONT);  // may deliver held bytes at once
  }

  // The body as the server meant it: decoded when it came gzip-encoded.
  ReadOutcome read(char* out, std::size_t capacity) {
    if (!within_bounds(Clock::now())) return {0, failure};
    ReadOutcome got = read_decoded(out, capacity);
    window_bytes += got.bytes;
    return got;
  }

  ReadOutcome read_decoded(char* out, std::size_t capacity) {
    if (content_encoding.empty() || content_encoding == "identity") return read_raw(out, capacity);
    if (content_encoding != "gzip" && content_encoding != "x-gzip") {
      return {0, fmt::format("unsupported content encoding: {}", content_encoding)};
    }
    // The decoder reads through read_raw block by block, so the bounds are checked between its
    // input blocks even while they decode to nothing.
    if (!gunzip) gunzip = std::make_unique<GunzipSource>(raw_body);
    return gunzip->read(out, std::min(capacity, HTTP_READ_BLOCK));
  }

  // A body that cannot be decoded at all fails the request itself, before a reader sees it.
  std::string encoding_problem() const {
    if (content_encoding.empty() || content_encoding == "identity") return {};
    if (content_encoding != "gzip" && content_encoding != "x-gzip") {
      return fmt::format("unsupported content encoding: {}", content_encoding);
    }
    constexpr unsigned char GZIP_MAGIC[] = {0x1f, 0x8b};
    if (buffered() >= 2 && std::memcmp(buffer.data() + begin, GZIP_MAGIC, 2) != 0) {
      return "Error while processing content unencoding: incorrect header check";
    }
    return {};
  }

  ReadOutcome read_raw(char* out, std::size_t capacity) {
    if (capacity == 0) return {};
    if (over_limit || !within_bounds(Clock::now())) return {0, failure};
    if (buffered() == 0) {
      if (!failure.empty()) return {0, failure};
      if (!done) {
        direct = out;
        direct_capacity = std::min(capacity, HTTP_READ_BLOCK);
        direct_filled = 0;
        const bool waited = wait_for_data();
        direct = nullptr;
        if (direct_filled > 0) {
          if (!take_encoded(direct_filled)) return {0, failure};
          return {direct_filled, {}};
        }
        if (!waited) return {0, failure};
      }
    }
    if (buffered() > 0) {
      const std::size_t n = std::min({capacity, buffered(), HTTP_READ_BLOCK});
      if (!take_encoded(n)) return {0, failure};
      std::memcpy(out, buffer.data() + begin, n);
      begin += n;
      if (begin == end) begin = end = 0;
      resume();
      return {n, {}};
    }
    if (result != CURLE_OK) {
      failure = describe_result();
      return {0, failure};
    }
    return {};
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<Impl*>(user)->accept(data, size * count);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Impl*>(user)->header_line(std::string_view(data, size * count));
    return size * count;
  }

  static int on_progress(void* user, curl_off_t received, curl_off_t, curl_off_t, curl_off_t) {
    static_cast<Impl*>(user)->received(received);
    return 0;
  }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
  Impl& c = *impl_;
  c.settings = std::move(settings);
  if (!curl_ready()) {
    c.setup_error = "the HTTP library could not be initialised";
    return;
  }
  c.multi = curl_multi_init();
  c.easy = curl_easy_init();
  if (c.multi == nullptr || c.easy == nullptr) {
    c.setup_error = "the HTTP library could not be initialised";
    return;
  }
  curl_multi_setopt(c.multi, CURLMOPT_MAXCONNECTS, 100L);
  curl_multi_setopt(c.multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);

  CURL* e = c.easy;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.error_buffer);
  curl_easy_setopt(e, CURLOPT_USERAGENT, c.settings.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(c.settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, c.settings.max_redirects);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy turns off proxies, including the ones named by environment variables.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!c.settings.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, c.settings.ca_file.c_str());
  if (c.settings.accept_gzip) {
    c.request_headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  }
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(HTTP_READ_BLOCK));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Impl::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &c);
}

HttpClient::~HttpClient() {
  Impl& c = *impl_;
  c.detach();
  if (c.easy != nullptr) curl_easy_cleanup(c.easy);
  if (c.multi != nullptr) curl_multi_cleanup(c.multi);
  curl_slist_free_all(c.request_headers);
}

const HttpSettings& HttpClient::settings() const {
  return impl_->settings;
}

long HttpClient::response_status() const {
  long status = 0;
  if (impl_->easy != nullptr) curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Result<HttpBody> HttpClient::get(const std::string& url, const RequestLimits& limits) {
  return request(url, limits, std::nullopt);
}

Result<HttpBody> HttpClient::get_range(const std::string& url, ByteRange range,
                                       const RequestLimits& limits) {
  if (range.last < range.first) return Error{"an empty byte range was asked"};
  return request(url, limits, range);
}

Result<HttpBody> HttpClient::request(const std::string& url, const RequestLimits& limits,
                                     std::optional<ByteRange> range) {
  Impl& c = *impl_;
  if (!c.setup_error.empty()) return Error{c.setup_error};
  c.detach();
  c.start_transfer();
  c.body_limit = limits.body_bytes;
  c.range = range;
  std::string range_text;
  if (range) {
    range_text = fmt::format("{}-{}", range->first, range->last);
    c.body_limit = std::min(c.body_limit.value_or(UINT64_MAX), range->length());
  }
  // A range is of the bytes as stored: asked without compression, so no encoded body can pass.
  curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, range ? nullptr : c.request_headers);
  curl_easy_setopt(c.easy, CURLOPT_RANGE, range ? range_text.c_str() : nullptr);
  c.deadline = limits.deadline;
  c.https_origin = starts_with_https(url);
  // A redirect may never take an HTTPS request to plain HTTP.
  curl_easy_setopt(c.easy, CURLOPT_REDIR_PROTOCOLS_STR, c.https_origin ? "https" : "http,https");
  curl_easy_setopt(c.easy, CURLOPT_URL, url.c_str());
  if (const CURLMcode code = curl_multi_add_handle(c.multi, c.easy); code != CURLM_OK) {
    return Error{curl_multi_strerror(code)};
  }
  c.attached = true;
  if (!c.wait_for_data()) {
    c.detach();
    return Error{c.failure};
  }
  if (c.buffered() == 0) {
    // Finished without a body byte: an empty body, a status without a body, or a failure.
    if (c.result == CURLE_OK && !c.status_checked) {
      long status = 0;
      curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
      c.status_checked = true;
      c.status_failed = status >= 400;
    }
    if (c.result != CURLE_OK || c.status_failed) {
      std::string description = c.describe_result();
      c.detach();
      return Error{std::move(description)};
    }
  }
  if (std::string problem = c.encoding_problem(); !problem.empty()) {
    c.detach();
    return Error{std::move(problem)};
  }
  // The rate counts from here: how long the response took to begin is the read time-out's.
  c.rate_floor = limits.rate_floor;
  c.window_start = Clock::now();
  return HttpBody(this, c.transfer);
}

HttpBody::HttpBody(HttpBody&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)), transfer_(other.transfer_) {}

HttpBody& HttpBody::operator=(HttpBody&& other) noexcept {
  if (this != &other) {
    end_transfer();
    client_ = std::exchange(other.client_, nullptr);
    transfer_ = other.transfer_;
  }
  return *this;
}

HttpBody::~HttpBody() {
  end_transfer();
}

void HttpBody::end_transfer() {
  if (client_ != nullptr && client_->impl_->transfer == transfer_) client_->impl_->detach();
  client_ = nullptr;
}

bool HttpBody::over_limit() const {
  return client_ != nullptr && client_->impl_->transfer == transfer_ && client_->impl_->over_limit;
}

bool HttpBody::range_honoured() const {
  return client_ != nullptr && client_->impl_->transfer == transfer_ &&
         client_->impl_->range_matches();
}

ReadOutcome HttpBody::read(char* buffer, std::size_t capacity) {
  if (client_ == nullptr || client_->impl_->transfer != transfer_) {
    return {0, "the response was abandoned"};
  }
  return client_->impl_->read(buffer, capacity);
}

}  // namespace ombrel
