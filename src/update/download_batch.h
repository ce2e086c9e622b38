#pragma once
// Downloads a list of files with several transfers in flight on the run's client (HTTP/2 streams
// on one connection, or several HTTP/1.1 connections), each file with everything a single
// download guarantees: its own temporary file, its digest checked as it streams, its size cap.
// The first failure ends the batch with that file's message; the other transfers end with it
// and their temporary files stay for the next run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/http_client.h"
#include "report/events.h"
#include "update/download.h"

namespace ombrel {

struct BatchHooks {
  // Before the file's request, in list order: makes room for it on disk. A failure ends the
  // batch with that message.
  std::function<Status(std::size_t file)> prepare;
  // `n` more bytes of `file` are on disk.
  std::function<void(std::size_t file, std::uint64_t n)> written;
  // The earliest file of the list still in flight is now `file`.
  std::function<void(std::size_t file)> earliest_in_flight;
  // `file`'s download made the chunk index its target names (just before `verified`).
  std::function<void(std::size_t file, ChunkIndex&& index)> indexed;
  // `file` is verified in its temporary file after `took`: moves it into place. A failure ends
  // the batch with that message.
  std::function<Status(std::size_t file, std::uint64_t bytes, Seconds took)> verified;
};

struct BatchFigures {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::size_t most_in_flight = 0;
  std::vector<std::string> http_versions;  // as seen, each once
};

// Up to the client's `parallel_transfers` at once, started in list order. A file whose
// temporary name is taken by one in flight waits for it. A request the server leaves
// unanswered (its connection refused or dropped) while others of the batch were answered is
// made again later, and fewer connections are used from then on.
// `target_of` gives a file's target when it starts, so memory follows the transfers in flight,
// not the number of files.
[[nodiscard]] Status download_batch(HttpClient& client, std::size_t count,
                                    const std::function<DownloadTarget(std::size_t)>& target_of,
                                    const BatchHooks& hooks, BatchFigures& figures);

}  // namespace ombrel
