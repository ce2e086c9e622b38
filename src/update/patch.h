#pragma once
// A file whose entry names a chunk index, downloaded as a patch: the chunks that the installed
// older file, an earlier run's temporary file or any other installed file already hold are copied
// from them, only the others are fetched, with range requests. Whatever the server does not
// answer as expected is downloaded whole instead.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/http_client.h"
#include "update/chunk_index_fetch.h"
#include "update/chunk_sources.h"
#include "update/download.h"

namespace ombrel {

struct PatchOutcome {
  // As download_verified's: on success the verified file is at the target's temp_path.
  Status status = Status::success();
  // The file was put together from local chunks and ranges.
  bool patched = false;
  // Why the patch gave way to the whole download; empty when it did not.
  std::string fell_back;
  std::uint64_t fetched_bytes = 0;  // chunk bytes received (patched)
  std::uint64_t reused_bytes = 0;   // chunk bytes copied from local files (patched)
  std::size_t requests = 0;         // range requests, the index's included (patched)
  // Other installed files that chunks were copied from, by their manifest paths (patched).
  std::vector<std::string> reused_from;
  // The file's index as it was checked (patched), for the store of installed files' indexes.
  std::optional<ChunkIndex> index;
};

// Without a local basis (the older file, its `.part`, or `installed` chunks of other files), or
// for a program, exactly download_verified (no index fetched). `on_in_place` is told bytes as
// they are in place, fetched or copied, and `on_reused` the copied ones again; `on_withdraw`
// gives back the count of a patch that gave way (both kinds), before the whole download counts
// again. A chunk copied from a local file is checked before it is written; a file that does not
// hold what it was indexed with gives no chunk, and what it was to give is fetched.
[[nodiscard]] PatchOutcome download_patched(HttpClient& client, const DownloadTarget& target,
                                            const ChunkIndexSource& index,
                                            const ByteCountCallback& on_in_place,
                                            const ByteCountCallback& on_withdraw,
                                            const ByteCountCallback& on_reused = {},
                                            InstalledChunks* installed = nullptr);

// A file's index read ahead of its patch, with the chunks other installed files hold of it
// offered (InstalledChunks::offer), at places among `sources`.
struct OfferedIndex {
  ChunkTable table;  // ready()
  ChunkSources sources;
};

// The same for a file with no older copy and no `.part`, its index read already: patched from
// `read`'s chunks (the index's request counted, not sent again), or downloaded whole should the
// patch give way.
[[nodiscard]] PatchOutcome download_patched(HttpClient& client, const DownloadTarget& target,
                                            OfferedIndex& read,
                                            const ByteCountCallback& on_in_place,
                                            const ByteCountCallback& on_withdraw,
                                            const ByteCountCallback& on_reused = {});

}  // namespace ombrel
