#include "update/index_prefetch.h"

#include <utility>

namespace ombrel {

std::vector<PrefetchedIndex> prefetch_indexes(HttpClient& client,
                                              const std::vector<IndexWanted>& wanted,
                                              InstalledChunks& installed) {
  std::vector<ChunkTable> tables(wanted.size());
  std::vector<ChunkIndexRequest> requests;
  requests.reserve(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    requests.push_back({wanted[i].source, wanted[i].file_size, &tables[i]});
  }
  const std::vector<Status> fetched = fetch_chunk_indexes(client, requests);
  std::vector<PrefetchedIndex> out(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!fetched[i].ok()) {
      out[i].failed = fetched[i].error();
      tables[i] = ChunkTable();
      continue;
    }
    OfferedIndex offered{std::move(tables[i]), {}};
    offered.table.ready();
    installed.offer(offered.table, offered.sources, wanted[i].final_path);
    // Without a chunk to copy, a patch is a download that waits its turn alone.
    if (offered.table.any_held()) out[i].offered = std::move(offered);
  }
  return out;
}

}  // namespace ombrel
