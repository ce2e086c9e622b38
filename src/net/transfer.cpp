#include "net/transfer.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/system_error.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<Transfer*>(user)->accept(data, size * count);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
  return size * count;
}

int on_progress(void* user, curl_off_t received, curl_off_t, curl_off_t, curl_off_t) {
  static_cast<Transfer*>(user)->received(received);
  return 0;
}

}  // namespace

Transfer::Transfer(CURL* easy_handle, const HttpSettings& settings, curl_slist* gzip_headers,
                   const std::string& url, const RequestLimits& limits,
                   std::optional<ByteRange> asked)
    : easy(easy_handle),
      https_origin(starts_with_https(url)),
      body_limit(limits.body_bytes),
      deadline(limits.deadline),
      rate_floor(limits.rate_floor),
      range(asked) {
  CURL* e = easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, settings.max_redirects);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may never take an HTTPS request to plain HTTP.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https_origin ? "https" : "http,https");
  // An empty proxy turns off proxies, including the ones named by environment variables.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str());
  // HTTP/2 where TLS offers it; then every transfer waits for the one connection to say whether
  // it carries them all as streams, rather than each opening a connection of its own.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (https_origin) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  if (range) {
    // A range is of the bytes as stored: asked without compression, so no encoded body can pass.
    range_text = fmt::format("{}-{}", range->first, range->last);
    body_limit = std::min(body_limit.value_or(UINT64_MAX), range->length());
    curl_easy_setopt(e, CURLOPT_RANGE, range_text.c_str());
  } else if (gzip_headers != nullptr) {
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, gzip_headers);
  }
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(HTTP_READ_BLOCK));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
}

Transfer::~Transfer() {
  curl_easy_cleanup(easy);
}

ReadOutcome Transfer::RawBody::read(char* out, std::size_t capacity) {
  return pull(out, capacity);
}

std::size_t Transfer::accept(const char* data, std::size_t n) {
  last_activity = TransferClock::now();
  any_header = true;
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
    // A reader waits with nothing buffered: fill its own buffer first, saving a copy. What does
    // not fit goes to the empty buffer below, so this chunk is never held back.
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
    if (end + n > TRANSFER_BUFFER_CAPACITY && buffered() > 0) {
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Grown as the body needs it: most game files are far smaller than the full buffer.
    buffer.resize(std::max(end + n, std::min(TRANSFER_BUFFER_CAPACITY, 2 * buffer.size())));
  }
  std::memcpy(buffer.data() + end, data, n);
  end += n;
  return total;
}

void Transfer::header_line(std::string_view line) {
  last_activity = TransferClock::now();
  any_header = true;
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
  // "HTTP/1.1 404 Not Found": keep the reason of the latest status line; each response (a
  // redirect's too) has headers of its own. HTTP/2 sends no reason.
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

void Transfer::received(curl_off_t total) {
  if (total > last_received) {
    last_received = total;
    last_activity = TransferClock::now();
  }
}

void Transfer::resume() {
  if (!paused) return;
  paused = false;
  last_activity = TransferClock::now();
  curl_easy_pause(easy, CURLPAUSE_CONT);  // may deliver held bytes at once
}

bool Transfer::take_encoded(std::size_t n) {
  if (body_limit && encoded_handed + n > encoded_body_limit(*body_limit)) {
    over_limit = true;
    failure = fmt::format("the response is longer than its limit of {} bytes", *body_limit);
    return false;
  }
  encoded_handed += n;
  return true;
}

// A 206 whose Content-Range is "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") for the range asked,
// with an unencoded body.
bool Transfer::range_matches() const {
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

std::string Transfer::describe_status() const {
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

std::string Transfer::describe_result() const {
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

std::string Transfer::encoding_problem() const {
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

bool Transfer::ended_without_answer() const {
  if (!done || any_header || !failure.empty()) return false;
  switch (result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

std::string Transfer::http_version() const {
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3";
    default:
      return {};
  }
}

}  // namespace ombrel
