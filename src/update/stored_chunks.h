#pragma once
// The chunks of installed files whose indexes the data folder's store keeps: a patch finds them
// there without reading the files, and reads a chunk only when it copies it.

#include <string_view>
#include <vector>

#include "update/chunk_sources.h"
#include "update/chunk_store.h"
#include "update/installed_files.h"

namespace ombrel {

class StoredChunks final : public InstalledChunks {
 public:
  // Both must outlive this.
  StoredChunks(InstalledFiles& installed, ChunkStore& store);

  [[nodiscard]] bool any() const override { return !indexed_.empty(); }
  // Every stored index is read whole for each patch, one block at a time: the memory is the
  // table's and a block, however large the install.
  void offer(ChunkTable& table, ChunkSources& sources, std::string_view own_path) override;

 private:
  InstalledFiles& installed_;
  ChunkStore& store_;
  std::vector<std::size_t> indexed_;  // the installed files with an entry in the store
};

}  // namespace ombrel
