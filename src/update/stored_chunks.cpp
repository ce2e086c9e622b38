#include "update/stored_chunks.h"

#include <set>
#include <string>

namespace ombrel {

namespace {

// The chunks of one stored index, offered where they lie in its file.
class OfferedChunks final : public ChunkSink {
 public:
  OfferedChunks(ChunkTable& table, std::size_t source) : table_(table), source_(source) {}
  void begin(std::size_t) override {}
  void add(const ChunkRecord& chunk) override {
    table_.offer(chunk.sha256, chunk.length, HeldChunk{source_, offset_});
    offset_ += chunk.length;
  }

 private:
  ChunkTable& table_;
  std::size_t source_;
  std::uint64_t offset_ = 0;
};

}  // namespace

StoredChunks::StoredChunks(InstalledFiles& installed, ChunkStore& store)
    : installed_(installed), store_(store) {
  const std::vector<InstalledFiles::File>& files = installed.files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (store.has(files[i].sha256_hex())) indexed_.push_back(i);
  }
}

void StoredChunks::offer(ChunkTable& table, ChunkSources& sources, std::string_view own_path) {
  std::set<Sha256Digest> offered;  // contents: a second copy of a file holds nothing new
  for (const std::size_t i : indexed_) {
    if (table.all_held() || sources.size() >= ChunkTable::MAX_BASES) return;
    const InstalledFiles::File& file = installed_.files()[i];
    const std::string path = installed_.full_path(file.path);
    if (path == own_path || offered.count(file.sha256) != 0 || !installed_.vouches(file)) continue;
    const std::size_t source = sources.add_path(path, file.path);
    OfferedChunks sink(table, source);
    // A damaged entry is removed by the store and offers nothing; its file's chunks are fetched.
    const Result<ChunkStore::Outcome> read = store_.read(file.sha256_hex(), file.size, sink);
    if (read.ok() && read.value() == ChunkStore::Outcome::Read) offered.insert(file.sha256);
  }
}

}  // namespace ombrel
