#include "update/chunk_index_fetch.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/stop_signal.h"
#include "crypto/sha256.h"
#include "update/transfer_ramp.h"

namespace ombrel {

namespace {

Status listed_size_allowed(const ChunkIndexSource& source) {
  if (source.size > MAX_CHUNK_INDEX_SIZE) {
    return Error{
        fmt::format("the chunk index is listed as {} bytes, more than the {} an index may have",
                    source.size, MAX_CHUNK_INDEX_SIZE)};
  }
  return Status::success();
}

RequestLimits index_limits(const ChunkIndexSource& source) {
  return {.body_bytes = source.size, .rate_floor = true};
}

Error not_fetched(const std::string& why) {
  return Error{fmt::format("the chunk index could not be fetched: {}", why)};
}

// The checks of one index's bytes as they are read from a body whose answer has begun. Read to
// the end whatever the bytes are: the index's own digest comes first in the verdict.
class ChunkIndexReader {
 public:
  ChunkIndexReader(const ChunkIndexSource& source, std::uint64_t file_size, ChunkSink& sink)
      : source_(source), stream_(file_size, source.size, sink), buffer_(HTTP_READ_BLOCK) {}

  // Takes the next block of `body` (waiting for the network when none is there). Empty while the
  // body goes on; then the verdict on the whole index.
  [[nodiscard]] std::optional<Status> step(HttpBody& body,
                                           const std::function<void(std::size_t)>& on_bytes) {
    const ReadOutcome got = body.read(buffer_.data(), buffer_.size());
    if (got.failed()) {
      return Error{
          fmt::format("the chunk index was interrupted after {} bytes: {}", received_, got.error)};
    }
    if (got.bytes == 0) return verdict();
    if (on_bytes) on_bytes(got.bytes);
    if (received_ + got.bytes > source_.size) {
      return Error{fmt::format("the chunk index is longer than the listed {} bytes", source_.size)};
    }
    received_ += got.bytes;
    hash_.update(buffer_.data(), got.bytes);
    if (readable_.ok()) readable_ = stream_.feed(std::string_view(buffer_.data(), got.bytes));
    return std::nullopt;
  }

 private:
  [[nodiscard]] Status verdict() {
    if (received_ != source_.size) {
      return Error{
          fmt::format("the chunk index is not the one the manifest names: {} bytes, expected {}",
                      received_, source_.size)};
    }
    if (!digests_match(hash_.hex_digest(), source_.sha256)) {
      return Error{
          fmt::format("the chunk index is not the one the manifest names: {} bytes, SHA-256 is "
                      "not the manifest's",
                      received_)};
    }
    if (readable_.ok()) readable_ = stream_.finish();
    return readable_;
  }

  const ChunkIndexSource& source_;
  ChunkIndexStream stream_;
  Status readable_ = Status::success();  // the content's first fault
  Sha256 hash_;
  std::uint64_t received_ = 0;
  std::vector<char> buffer_;
};

bool stop_requested(const HttpClient& client) {
  return client.settings().stop && client.settings().stop->requested();
}

}  // namespace

Status fetch_chunk_index(HttpClient& client, const ChunkIndexSource& source,
                         std::uint64_t file_size, ChunkSink& sink,
                         const std::function<void(std::size_t)>& on_bytes) {
  if (Status listed = listed_size_allowed(source); !listed.ok()) return listed;
  Result<HttpBody> response = client.get(source.address, index_limits(source));
  if (!response.ok()) return not_fetched(response.error());
  ChunkIndexReader reader(source, file_size, sink);
  while (true) {
    if (std::optional<Status> done = reader.step(response.value(), on_bytes)) return *done;
  }
}

std::vector<Status> fetch_chunk_indexes(HttpClient& client,
                                        const std::vector<ChunkIndexRequest>& requests) {
  std::vector<Status> outcomes(requests.size(), Status::success());
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    outcomes[i] = listed_size_allowed(requests[i].source);
    if (outcomes[i].ok()) waiting.push_back(i);
  }
  struct InFlight {
    std::size_t request = 0;
    HttpBody body;
    std::unique_ptr<ChunkIndexReader> reader;  // once the answer has begun
    bool in_company = false;                   // other requests were out when it started
  };
  std::vector<InFlight> flying;
  const auto end_all = [&](const Error& why) {
    for (const InFlight& f : flying) outcomes[f.request] = why;
    for (const std::size_t i : waiting) outcomes[i] = why;
    return outcomes;
  };
  if (waiting.empty()) return outcomes;
  TransferRamp ramp(client);
  while (!waiting.empty() || !flying.empty()) {
    if (stop_requested(client)) return end_all(Error{std::string(STOPPED_TEXT)});
    while (flying.size() < ramp.limit() && !waiting.empty()) {
      const std::size_t next = waiting.front();
      waiting.pop_front();
      const ChunkIndexSource& source = requests[next].source;
      Result<HttpBody> started = client.start_get(source.address, index_limits(source));
      if (!started.ok()) {
        outcomes[next] = not_fetched(started.error());
        continue;
      }
      const bool in_company = !flying.empty();
      flying.push_back(InFlight{next, std::move(started.value()), nullptr, in_company});
    }
    if (flying.empty()) continue;
    const auto ready = [](const InFlight& f) { return f.body.ready(); };
    if (std::none_of(flying.begin(), flying.end(), ready)) {
      if (Status waited = client.wait_for_any(); !waited.ok()) {
        return end_all(stop_requested(client) ? Error{waited.error()}
                                              : not_fetched(waited.error()));
      }
    }
    // Only bodies with bytes waiting are read, so a slow index holds up none of the others.
    for (std::size_t k = 0; k < flying.size();) {
      InFlight& f = flying[k];
      if (!f.body.ready()) {
        ++k;
        continue;
      }
      const ChunkIndexRequest& request = requests[f.request];
      std::optional<Status> done;
      if (!f.reader) {
        if (f.body.unanswered() && (flying.size() > 1 || f.in_company)) {
          ramp.refused(flying.size());
          waiting.insert(std::lower_bound(waiting.begin(), waiting.end(), f.request), f.request);
          flying.erase(flying.begin() + static_cast<std::ptrdiff_t>(k));
          continue;
        }
        if (Status answer = f.body.response(); !answer.ok()) {
          done = not_fetched(answer.error());
        } else {
          ramp.answered(f.body.http_version());
          f.reader =
              std::make_unique<ChunkIndexReader>(request.source, request.file_size, *request.sink);
        }
      }
      if (!done) done = f.reader->step(f.body, {});
      if (!done) {
        ++k;
        continue;
      }
      outcomes[f.request] = std::move(*done);
      flying.erase(flying.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  return outcomes;
}

}  // namespace ombrel
