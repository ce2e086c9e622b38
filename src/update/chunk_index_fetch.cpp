#include "update/chunk_index_fetch.h"

#include <vector>

#include <fmt/format.h>

#include "crypto/sha256.h"

namespace ombrel {

Status fetch_chunk_index(HttpClient& client, const ChunkIndexSource& source,
                         std::uint64_t file_size, ChunkSink& sink,
                         const std::function<void(std::size_t)>& on_bytes) {
  if (source.size > MAX_CHUNK_INDEX_SIZE) {
    return Error{
        fmt::format("the chunk index is listed as {} bytes, more than the {} an index may have",
                    source.size, MAX_CHUNK_INDEX_SIZE)};
  }
  Result<HttpBody> response =
      client.get(source.address, {.body_bytes = source.size, .rate_floor = true});
  if (!response.ok()) {
    return Error{fmt::format("the chunk index could not be fetched: {}", response.error())};
  }
  ChunkIndexStream stream(file_size, source.size, sink);
  // Read to the end whatever the bytes are: the index's own digest comes first in the verdict.
  Status readable = Status::success();
  Sha256 hash;
  std::uint64_t received = 0;
  std::vector<char> buffer(HTTP_READ_BLOCK);
  while (true) {
    const ReadOutcome got = response.value().read(buffer.data(), buffer.size());
    if (got.failed()) {
      return Error{
          fmt::format("the chunk index was interrupted after {} bytes: {}", received, got.error)};
    }
    if (got.bytes == 0) break;
    if (on_bytes) on_bytes(got.bytes);
    if (received + got.bytes > source.size) {
      return Error{fmt::format("the chunk index is longer than the listed {} bytes", source.size)};
    }
    received += got.bytes;
    hash.update(buffer.data(), got.bytes);
    if (readable.ok()) readable = stream.feed(std::string_view(buffer.data(), got.bytes));
  }
  if (received != source.size) {
    return Error{
        fmt::format("the chunk index is not the one the manifest names: {} bytes, expected {}",
                    received, source.size)};
  }
  if (!digests_match(hash.hex_digest(), source.sha256)) {
    return Error{
        fmt::format("the chunk index is not the one the manifest names: {} bytes, SHA-256 is not "
                    "the manifest's",
                    received)};
  }
  if (readable.ok()) readable = stream.finish();
  return readable;
}

}  // namespace ombrel
