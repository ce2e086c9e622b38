#include "update/chunk_sources.h"

#include <algorithm>
#include <utility>

namespace ombrel {

std::size_t ChunkSources::add_open(UniqueFd file) {
  sources_.push_back(Source{{}, {}, std::move(file)});
  return sources_.size() - 1;
}

std::size_t ChunkSources::add_path(std::string path, std::string name) {
  sources_.push_back(Source{std::move(path), std::move(name), {}});
  return sources_.size() - 1;
}

Result<int> ChunkSources::descriptor(std::size_t source) {
  Source& wanted = sources_[source];
  if (wanted.path.empty() || wanted.file.valid()) {
    if (!wanted.path.empty()) {
      // Used again: the last to be closed.
      opened_.erase(std::find(opened_.begin(), opened_.end(), source));
      opened_.push_back(source);
    }
    return wanted.file.get();
  }
  if (opened_.size() >= MAX_OPEN) {
    (void)sources_[opened_.front()].file.close();
    opened_.pop_front();
  }
  Result<UniqueFd> opened = open_regular_file(wanted.path);
  if (!opened.ok()) return Error{opened.error()};
  wanted.file = std::move(opened.value());
  opened_.push_back(source);
  return wanted.file.get();
}

}  // namespace ombrel
