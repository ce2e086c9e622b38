#include "update/download_batch.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/stop_signal.h"
#include "text/name_key.h"
#include "update/transfer_ramp.h"

namespace ombrel {

namespace {

using Clock = std::chrono::steady_clock;

struct InFlight {
  std::size_t file = 0;
  DownloadTarget target;
  // The temporary file's name as a case-insensitive disk sees it.
  std::string temp_key;
  HttpBody body;
  std::unique_ptr<FileDownload> download;  // once the answer has begun
  Clock::time_point started;
  bool in_company = false;  // other transfers were in flight when it started
};

bool stop_requested(const HttpClient& client) {
  return client.settings().stop && client.settings().stop->requested();
}

Error request_failed(const DownloadTarget& target, const std::string& why) {
  return Error{fmt::format("download failed ({}): {}", target.address, why)};
}

}  // namespace

Status download_batch(HttpClient& client, std::size_t count,
                      const std::function<DownloadTarget(std::size_t)>& target_of,
                      const BatchHooks& hooks, BatchFigures& figures) {
  TransferRamp ramp(client);
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < count; ++i) waiting.push_back(i);
  std::vector<InFlight> flying;
  std::optional<std::size_t> shown;

  const auto start_more = [&]() -> Status {
    while (flying.size() < ramp.limit() && !waiting.empty()) {
      const std::size_t next = waiting.front();
      DownloadTarget target = target_of(next);
      // Two files of one temporary name (x.pak and x.dat both use x.part; X.pak and x.dat too,
      // where the disk ignores case) take turns.
      std::string temp_key = name_key(target.temp_path);
      const bool name_taken = std::any_of(
          flying.begin(), flying.end(), [&](const InFlight& f) { return f.temp_key == temp_key; });
      if (name_taken) break;
      waiting.pop_front();
      if (Status ready = hooks.prepare(next); !ready.ok()) return ready;
      Result<HttpBody> started = client.start_get(target.address, download_limits(target));
      if (!started.ok()) return request_failed(target, started.error());
      const bool in_company = !flying.empty();
      flying.push_back(InFlight{next, std::move(target), std::move(temp_key),
                                std::move(started.value()), nullptr, Clock::now(), in_company});
      figures.most_in_flight = std::max(figures.most_in_flight, flying.size());
    }
    return Status::success();
  };

  while (!waiting.empty() || !flying.empty()) {
    if (stop_requested(client)) return Error{std::string(STOPPED_TEXT)};
    if (Status started = start_more(); !started.ok()) return started;
    const std::size_t earliest =
        std::min_element(flying.begin(), flying.end(), [](const InFlight& a, const InFlight& b) {
          return a.file < b.file;
        })->file;
    if (shown != earliest && hooks.earliest_in_flight) hooks.earliest_in_flight(earliest);
    shown = earliest;

    // A lone transfer under way is read as it comes, which saves a copy of every byte of a big
    // file; several are read only where bytes wait, so none holds up the others.
    const bool alone = flying.size() == 1 && flying.front().download != nullptr;
    const auto ready = [](const InFlight& f) { return f.body.ready(); };
    if (!alone && std::none_of(flying.begin(), flying.end(), ready)) {
      if (Status waited = client.wait_for_any(); !waited.ok()) return waited;
    }
    for (std::size_t k = 0; k < flying.size();) {
      InFlight& f = flying[k];
      if (!alone && !f.body.ready()) {
        ++k;
        continue;
      }
      const DownloadTarget& target = f.target;
      if (!f.download) {
        // Refused or dropped unanswered while others were in flight (they may have ended since):
        // the server takes fewer connections than asked. It is asked again once fewer are open;
        // started alone, it is a failure.
        if (f.body.unanswered() && (flying.size() > 1 || f.in_company)) {
          ramp.refused(flying.size());
          waiting.insert(std::lower_bound(waiting.begin(), waiting.end(), f.file), f.file);
          flying.erase(flying.begin() + static_cast<std::ptrdiff_t>(k));
          continue;
        }
        if (Status answer = f.body.response(); !answer.ok()) {
          return request_failed(target, answer.error());
        }
        std::string version = f.body.http_version();
        ramp.answered(version);
        if (std::find(figures.http_versions.begin(), figures.http_versions.end(), version) ==
            figures.http_versions.end()) {
          figures.http_versions.push_back(std::move(version));
        }
        const std::size_t file = f.file;
        Result<std::unique_ptr<FileDownload>> opened =
            FileDownload::open(target, [&hooks, file](std::uint64_t n) {
              if (hooks.written) hooks.written(file, n);
            });
        if (!opened.ok()) return Error{opened.error()};
        f.download = std::move(opened.value());
      }
      const std::optional<Status> ended = f.download->step(f.body);
      if (!ended) {
        ++k;
        continue;
      }
      if (!ended->ok()) return *ended;
      const std::uint64_t bytes = f.download->written();
      if (std::optional<ChunkIndex> index = f.download->take_index(); index && hooks.indexed) {
        hooks.indexed(f.file, std::move(*index));
      }
      const Seconds took = Clock::now() - f.started;
      const std::size_t file = f.file;
      flying.erase(flying.begin() + static_cast<std::ptrdiff_t>(k));
      ++figures.files;
      figures.bytes += bytes;
      if (Status placed = hooks.verified(file, bytes, took); !placed.ok()) return placed;
    }
  }
  return Status::success();
}

}  // namespace ombrel
