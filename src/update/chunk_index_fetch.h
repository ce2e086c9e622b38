#pragma once
// A chunk index as the manifest names it, fetched, held to its listed size and digest, and read
// as it arrives: one check, with one set of messages, for the run's patches and the audit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace ombrel
