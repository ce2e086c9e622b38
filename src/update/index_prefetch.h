#pragma once
// The chunk indexes of new files whose only basis is what other installed files hold, fetched
// several at once and offered those files' chunks before any of them is patched: the round trips
// of the indexes overlap, and a file that no installed file helps is downloaded with the others
// instead of on its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "update/chunk_index_fetch.h"
#include "update/chunk_sources.h"
#include "update/patch.h"

namespace ombrel {

struct IndexWanted {
  ChunkIndexSource source;
  std::uint64_t file_size = 0;
  std::string final_path;  // the file's place in the game folder
};

struct PrefetchedIndex {
  // Why the index could not be had (empty: it was read).
  std::string failed;
  // Set when installed files hold at least one of its chunks.
  std::optional<OfferedIndex> offered;
};

// One outcome per file of `wanted`, in order. Every index is in memory at once: the caller keeps
// the list as short as the transfers it allows.
[[nodiscard]] std::vector<PrefetchedIndex> prefetch_indexes(HttpClient& client,
                                                            const std::vector<IndexWanted>& wanted,
                                                            InstalledChunks& installed);

}  // namespace ombrel
