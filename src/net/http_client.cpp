#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "net/transfer.h"

namespace ombrel {

namespace {

using Clock = TransferClock;

// How often a wait looks at the stop request: closing the window ends every transfer this soon.
constexpr long long STOP_CHECK_MS = 100;
// A time between waits at least this long does not count as the server's silence.
constexpr std::chrono::seconds LONG_UNDRIVEN{1};

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  CURLM* multi = nullptr;
  std::string setup_error;
  curl_slist* request_headers = nullptr;

  std::uint64_t last_id = 0;
  // The final status of the latest request whose answer was waited for; 0 without an answer.
  long last_status = 0;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
  // When a transfer that has ended was last seen moving (see link_active).
  Clock::time_point link_moved{};
  // When the latest wait ended.
  Clock::time_point last_driven{};

  // One speed floor over every download in flight: the bytes their readers took since
  // window_start, while `rate_transfers` of them count.
  std::size_t rate_transfers = 0;
  Clock::time_point window_start;
  std::uint64_t window_bytes = 0;

  [[nodiscard]] Transfer* find(std::uint64_t id) const {
    const auto found = transfers.find(id);
    return found == transfers.end() ? nullptr : found->second.get();
  }

  void uncount(Transfer& t) {
    if (!t.rate_counted) return;
    t.rate_counted = false;
    --rate_transfers;
  }

  void remove(std::uint64_t id) {
    const auto found = transfers.find(id);
    if (found == transfers.end()) return;
    Transfer& t = *found->second;
    // A request queued behind this one counts its silence from here, not from its own start.
    if (t.any_header) link_moved = std::max(link_moved, moved(t, Clock::now()));
    if (t.attached) curl_multi_remove_handle(multi, t.easy);
    uncount(t);
    transfers.erase(found);
  }

  [[nodiscard]] bool stop_requested() const { return settings.stop && settings.stop->requested(); }

  // Lets libcurl work, then collects finished transfers. A broken multi handle fails them all.
  void perform() {
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
      fail_all(curl_multi_strerror(code));
      return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      if (owner == nullptr) continue;
      Transfer& t = *static_cast<Transfer*>(owner);
      t.done = true;
      t.result = message->data.result;
    }
  }

  void fail_all(const std::string& why) {
    for (auto& [id, t] : transfers) {
      if (t->failure.empty()) t->failure = why;
    }
  }

  // The request's deadline, and the speed floor shared by every download: once one is reached
  // the transfers concerned fail. Checked at every read and every wake-up, so neither a steady
  // trickle nor a body that decodes to nothing outlasts them.
  void check_limits(Clock::time_point now) {
    for (auto& [id, t] : transfers) {
      if (t->failure.empty() && t->deadline && now >= *t->deadline) {
        t->failure = "operation timed out: the time allowed for the request has passed";
      }
    }
    if (rate_transfers == 0 || now - window_start < settings.rate_window) return;
    const auto window_ms = static_cast<std::uint64_t>(settings.rate_window.count());
    if (window_bytes >= settings.min_bytes_per_second * window_ms / 1000) {
      window_start = now;
      window_bytes = 0;
      return;
    }
    const std::string why =
        fmt::format("the server sent less than {} bytes per second for {:g} seconds",
                    settings.min_bytes_per_second, static_cast<double>(window_ms) / 1000.0);
    for (auto& [id, t] : transfers) {
      if (t->rate_counted && t->failure.empty()) t->failure = why;
    }
  }

  // The latest moment the link was seen moving: a byte for any transfer, or a transfer whose
  // bytes wait for their reader (the link is held by this side then, not by the server).
  [[nodiscard]] Clock::time_point link_active(Clock::time_point now) const {
    Clock::time_point latest = link_moved;
    for (const auto& [id, t] : transfers) {
      if (t->any_header) latest = std::max(latest, moved(*t, now));
    }
    return latest;
  }
  [[nodiscard]] static Clock::time_point moved(const Transfer& t, Clock::time_point now) {
    return t.waits_for_server() ? t.last_activity : now;
  }

  // Since when the server owes `t` a byte. A request not answered yet may only be queued behind
  // the others (a server that takes fewer streams or connections than are in flight), so it
  // counts as silent only while the whole link is.
  [[nodiscard]] static Clock::time_point silent_since(const Transfer& t, Clock::time_point link) {
    return t.any_header ? t.last_activity : std::max(t.last_activity, link);
  }

  // Between waits nothing drives the transfers: a request started ahead of its turn (a patch's
  // next range) may not even have been sent. A long time of that (local chunks copied, a slow
  // disk) is not the server's silence; the short pauses of a reader between its reads are
  // counted, so a transfer stalled among moving ones still times out.
  void pause_clocks_since_last_wait() {
    const Clock::time_point now = Clock::now();
    const Clock::duration gap = now - last_driven;  // all of it before the first wait
    if (gap < LONG_UNDRIVEN) return;
    for (auto& [id, t] : transfers) {
      t->last_activity = t->last_activity <= last_driven ? t->last_activity + gap : now;
    }
    link_moved = link_moved <= last_driven ? link_moved + gap : now;
  }

  // No byte for the read time-out while the server owes one.
  void check_silence(Clock::time_point now) {
    const Clock::time_point link = link_active(now);
    for (auto& [id, t] : transfers) {
      if (t->waits_for_server() && now - silent_since(*t, link) >= settings.read_timeout) {
        t->failure = "operation timed out";
      }
    }
  }

  // Drives every transfer until `ready()` holds, each silent or late transfer failing on the way.
  // Fails only on a stop request.
  template <typename Ready>
  Status wait(const Ready& ready) {
    pause_clocks_since_last_wait();
    const auto driven = [this](Status status) {
      last_driven = Clock::now();
      return status;
    };
    while (true) {
      perform();
      if (ready()) return driven(Status::success());
      if (stop_requested()) return driven(Error{std::string(STOPPED_TEXT)});
      const Clock::time_point now = Clock::now();
      check_silence(now);
      check_limits(now);
      if (ready()) return driven(Status::success());
      Clock::time_point until = now + settings.read_timeout;
      const Clock::time_point link = link_active(now);
      for (const auto& [id, t] : transfers) {
        if (t->ready()) continue;
        if (t->waits_for_server())
          until = std::min(until, silent_since(*t, link) + settings.read_timeout);
        if (t->deadline) until = std::min(until, *t->deadline);
      }
      if (rate_transfers > 0) until = std::min(until, window_start + settings.rate_window);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      // A stop request is seen within this time.
      if (settings.stop) left = std::min<long long>(left, STOP_CHECK_MS);
      const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
          code != CURLM_OK) {
        fail_all(curl_multi_strerror(code));
      }
    }
  }

  // How the request went before its body; success counts the body in from here.
  Status response(Transfer& t) {
    if (t.began) return Status::success();
    if (t.buffered() == 0) {
      if (!t.failure.empty()) return Error{t.failure};
      // Finished without a body byte: an empty body, a status without a body, or a failure.
      if (t.done && t.result == CURLE_OK && !t.status_checked) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        t.status_checked = true;
        t.status_failed = status >= 400;
      }
      if (t.done && (t.result != CURLE_OK || t.status_failed)) return Error{t.describe_result()};
    }
    if (std::string problem = t.encoding_problem(); !problem.empty()) return Error{problem};
    t.began = true;
    // The rate counts from here: how long the response took to begin is the read time-out's.
    if (t.rate_floor) {
      if (rate_transfers == 0) {
        window_start = Clock::now();
        window_bytes = 0;
      }
      ++rate_transfers;
      t.rate_counted = true;
    }
    return Status::success();
  }

  // The body as the server meant it: decoded when it came gzip-encoded.
  ReadOutcome read(Transfer& t, char* out, std::size_t capacity) {
    if (stop_requested()) return {0, std::string(STOPPED_TEXT)};
    check_limits(Clock::now());
    if (!t.failure.empty()) {
      uncount(t);
      return {0, t.failure};
    }
    ReadOutcome got = read_decoded(t, out, capacity);
    if (t.rate_counted) window_bytes += got.bytes;
    if (got.bytes == 0) uncount(t);
    return got;
  }

  ReadOutcome read_decoded(Transfer& t, char* out, std::size_t capacity) {
    const std::string& encoding = t.content_encoding;
    if (encoding.empty() || encoding == "identity") return read_raw(t, out, capacity);
    if (encoding != "gzip" && encoding != "x-gzip") {
      return {0, fmt::format("unsupported content encoding: {}", encoding)};
    }
    // The decoder reads through read_raw block by block, so the bounds are checked between its
    // input blocks even while they decode to nothing.
    if (!t.gunzip) t.gunzip = std::make_unique<GunzipSource>(t.raw_body);
    return t.gunzip->read(out, std::min(capacity, HTTP_READ_BLOCK));
  }

  ReadOutcome read_raw(Transfer& t, char* out, std::size_t capacity) {
    if (capacity == 0) return {};
    if (stop_requested()) return {0, std::string(STOPPED_TEXT)};
    check_limits(Clock::now());
    if (t.over_limit || !t.failure.empty()) return {0, t.failure};
    if (t.buffered() == 0 && !t.done) {
      t.direct = out;
      t.direct_capacity = std::min(capacity, HTTP_READ_BLOCK);
      t.direct_filled = 0;
      Status waited = wait([&t] { return t.ready(); });
      const std::size_t filled = std::exchange(t.direct_filled, 0);
      t.direct = nullptr;
      if (filled > 0) {
        if (!t.take_encoded(filled)) return {0, t.failure};
        return {filled, {}};
      }
      if (!waited.ok()) return {0, waited.error()};
    }
    if (t.buffered() > 0) {
      const std::size_t n = std::min({capacity, t.buffered(), HTTP_READ_BLOCK});
      if (!t.take_encoded(n)) return {0, t.failure};
      std::memcpy(out, t.buffer.data() + t.begin, n);
      t.begin += n;
      if (t.begin == t.end) t.begin = t.end = 0;
      t.resume();
      return {n, {}};
    }
    if (!t.failure.empty()) return {0, t.failure};
    if (t.result != CURLE_OK) {
      t.failure = t.describe_result();
      return {0, t.failure};
    }
    return {};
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
  if (c.multi == nullptr) {
    c.setup_error = "the HTTP library could not be initialised";
    return;
  }
  curl_multi_setopt(c.multi, CURLMOPT_MAXCONNECTS, 100L);
  curl_multi_setopt(c.multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  limit_connections(c.settings.parallel_transfers);
  if (c.settings.accept_gzip) {
    c.request_headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  }
}

HttpClient::~HttpClient() {
  Impl& c = *impl_;
  while (!c.transfers.empty()) c.remove(c.transfers.begin()->first);
  if (c.multi != nullptr) curl_multi_cleanup(c.multi);
  curl_slist_free_all(c.request_headers);
}

const HttpSettings& HttpClient::settings() const {
  return impl_->settings;
}

void HttpClient::limit_connections(std::size_t count) {
  if (impl_->multi == nullptr) return;
  const long limit = static_cast<long>(std::clamp<std::size_t>(count, 1, 1000));
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, limit);
}

long HttpClient::response_status() const {
  return impl_->last_status;
}

Result<HttpBody> HttpClient::get(const std::string& url, const RequestLimits& limits) {
  return request(url, limits, std::nullopt, true);
}

Result<HttpBody> HttpClient::start_get(const std::string& url, const RequestLimits& limits) {
  return request(url, limits, std::nullopt, false);
}

Result<HttpBody> HttpClient::get_range(const std::string& url, ByteRange range,
                                       const RequestLimits& limits) {
  if (range.last < range.first) return Error{"an empty byte range was asked"};
  return request(url, limits, range, true);
}

Result<HttpBody> HttpClient::start_get_range(const std::string& url, ByteRange range,
                                             const RequestLimits& limits) {
  if (range.last < range.first) return Error{"an empty byte range was asked"};
  return request(url, limits, range, false);
}

Status HttpClient::wait_for(const HttpBody& body) {
  Impl& c = *impl_;
  if (body.client_ != this) return Error{"the response was abandoned"};
  const std::uint64_t id = body.transfer_;
  return c.wait([&c, id] {
    const Transfer* t = c.find(id);
    return t == nullptr || t->ready();
  });
}

Status HttpClient::wait_for_any() {
  Impl& c = *impl_;
  if (c.transfers.empty()) return Error{"no request is in flight"};
  return c.wait([&c] {
    return std::any_of(c.transfers.begin(), c.transfers.end(),
                       [](const auto& entry) { return entry.second->ready(); });
  });
}

Result<HttpBody> HttpClient::request(const std::string& url, const RequestLimits& limits,
                                     std::optional<ByteRange> range, bool wait) {
  Impl& c = *impl_;
  if (!c.setup_error.empty()) return Error{c.setup_error};
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return Error{"the HTTP library could not be initialised"};
  auto made = std::make_unique<Transfer>(easy, c.settings, c.request_headers, url, limits, range);
  Transfer& t = *made;
  t.raw_body.pull = [&c, &t](char* out, std::size_t capacity) {
    return c.read_raw(t, out, capacity);
  };
  if (const CURLMcode code = curl_multi_add_handle(c.multi, easy); code != CURLM_OK) {
    return Error{curl_multi_strerror(code)};
  }
  t.attached = true;
  const std::uint64_t id = ++c.last_id;
  c.transfers.emplace(id, std::move(made));
  c.last_status = 0;
  if (!wait) return HttpBody(this, id);
  Status answered = c.wait([&t] { return t.ready(); });
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &c.last_status);
  if (answered.ok()) answered = c.response(t);
  if (!answered.ok()) {
    c.remove(id);
    return Error{answered.error()};
  }
  return HttpBody(this, id);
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
  if (client_ != nullptr) client_->impl_->remove(transfer_);
  client_ = nullptr;
}

bool HttpBody::over_limit() const {
  const Transfer* t = client_ != nullptr ? client_->impl_->find(transfer_) : nullptr;
  return t != nullptr && t->over_limit;
}

bool HttpBody::range_honoured() const {
  const Transfer* t = client_ != nullptr ? client_->impl_->find(transfer_) : nullptr;
  return t != nullptr && t->range_matches();
}

bool HttpBody::ready() const {
  const Transfer* t = client_ != nullptr ? client_->impl_->find(transfer_) : nullptr;
  return t == nullptr || t->ready();
}

Status HttpBody::response() {
  Transfer* t = client_ != nullptr ? client_->impl_->find(transfer_) : nullptr;
  if (t == nullptr) return Error{"the response was abandoned"};
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &client_->impl_->last_status);
  return client_->impl_->response(*t);
}

bool HttpBody::unanswered() const {
  const Transfer* t = client_ != nullptr ? client_->impl_->find(transfer_) : nullptr;
  return t != nullptr && t->ended_without_answer();
}

std::string HttpBody::http_version() const {
  const Transfer* t = client_ != nullptr ? client_->impl_->find(transfer_) : nullptr;
  return t != nullptr ? t->http_version() : std::string();
}

ReadOutcome HttpBody::read(char* buffer, std::size_t capacity) {
  Transfer* t = client_ != nullptr ? client_->impl_->find(transfer_) : nullptr;
  if (t == nullptr) return {0, "the response was abandoned"};
  return client_->impl_->read(*t, buffer, capacity);
}

}  // namespace ombrel
