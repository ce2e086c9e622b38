#pragma once
// The local files a patch takes chunks from: the ones it opened before it began (the file's
// older copy, its earlier temporary file, read through their descriptors since the temporary
// name is reused), and installed files found through their stored chunk indexes, opened only
// when a chunk of theirs is copied and a few at a time.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "chunks/patch_plan.h"
#include "common/file.h"
#include "common/result.h"

namespace ombrel {

class ChunkSources {
 public:
  // Installed files opened at once, at most.
  static constexpr std::size_t MAX_OPEN = 16;

  // The number of the source, for ChunkTable's places.
  std::size_t add_open(UniqueFd file);
  // `name` is how the file is told to the player (its manifest path).
  std::size_t add_path(std::string path, std::string name);

  [[nodiscard]] std::size_t size() const { return sources_.size(); }
  // The source's descriptor, opened now if it is not; an error when it cannot be opened.
  [[nodiscard]] Result<int> descriptor(std::size_t source);
  // Empty for the sources opened beforehand.
  [[nodiscard]] const std::string& name(std::size_t source) const { return sources_[source].name; }

 private:
  struct Source {
    std::string path;  // empty: opened beforehand, for the whole patch
    std::string name;
    UniqueFd file;
  };
  std::vector<Source> sources_;
  std::deque<std::size_t> opened_;  // by path, the least recently used first
};

// Chunks that installed files other than the file's own hold, known without reading them.
class InstalledChunks {
 public:
  InstalledChunks() = default;
  InstalledChunks(const InstalledChunks&) = delete;
  InstalledChunks& operator=(const InstalledChunks&) = delete;
  virtual ~InstalledChunks() = default;
  // Whether there are any at all: a file without an older copy is patched only then.
  [[nodiscard]] virtual bool any() const = 0;
  // Offers `table` the chunks it knows of, each at a source added to `sources`, until every
  // chunk is held; the installed file at `own_path` is read by the patch already.
  virtual void offer(ChunkTable& table, ChunkSources& sources, std::string_view own_path) = 0;
};

}  // namespace ombrel
