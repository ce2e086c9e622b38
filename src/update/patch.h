#pragma once
// A file whose entry names a chunk index, downloaded as a patch: the chunks the installed older
// file or an earlier run's temporary file already hold are copied from them, only the others are
// fetched, with range requests. Whatever does not go as expected is downloaded whole instead.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "net/http_client.h"
#include "update/chunk_index_fetch.h"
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
};

// Without a local basis, or for a program, exactly download_verified (no index fetched).
// `on_in_place` is told bytes as they are in place, fetched or copied, and `on_reused` the copied
// ones again; `on_withdraw` gives back the count of a patch that gave way (both kinds), before
// the whole download counts again.
[[nodiscard]] PatchOutcome download_patched(HttpClient& client, const DownloadTarget& target,
                                            const ChunkIndexSource& index,
                                            const ByteCountCallback& on_in_place,
                                            const ByteCountCallback& on_withdraw,
                                            const ByteCountCallback& on_reused = {});

}  // namespace ombrel
