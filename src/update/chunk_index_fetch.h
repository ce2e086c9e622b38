#pragma once
// A chunk index as the manifest names it, fetched, held to its listed size and digest, and read
// as it arrives: one check, with one set of messages, for the run's patches and the audit, whether
// one index is fetched or several at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chunks/chunk_index.h"
#include "common/result.h"
#include "net/http_client.h"

namespace ombrel {

// The index the manifest names for a file, and where it is served.
struct ChunkIndexSource {
  std::string address;
  std::string sha256;
  std::uint64_t size = 0;
};

// Fetches the index of a file of `file_size` bytes, its chunks handed to `sink` as they are
// read (the index is never held twice); `on_bytes` is told the size of each block received.
// Success only when exactly the listed bytes with the listed digest came and made an index of
// such a file; otherwise what is wrong with it ("the chunk index is not the one the manifest
// names: …"), its digest judged before its content. The sink's chunks count only on success.
[[nodiscard]] Status fetch_chunk_index(HttpClient& client, const ChunkIndexSource& source,
                                       std::uint64_t file_size, ChunkSink& sink,
                                       const std::function<void(std::size_t)>& on_bytes = {});

// One index of several fetched together, for a file of `file_size` bytes.
struct ChunkIndexRequest {
  ChunkIndexSource source;
  std::uint64_t file_size = 0;
  ChunkSink* sink = nullptr;
};

// Fetches each index of `requests` into its sink, up to the client's parallel_transfers at once
// (fewer while the server takes fewer connections), and returns the outcome of each, in order,
// as fetch_chunk_index tells it. A request the server leaves unanswered while others were out is
// asked again later, with fewer connections. A stop ends those not yet done with STOPPED_TEXT.
[[nodiscard]] std::vector<Status> fetch_chunk_indexes(
    HttpClient& client, const std::vector<ChunkIndexRequest>& requests);

}  // namespace ombrel
