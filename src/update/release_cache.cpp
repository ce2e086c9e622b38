#include "update/release_cache.h"

namespace ombrel {

ReleaseCache::ReleaseCache(const std::vector<FileEntry>& files)
    : files_(files), records_(files.size()) {}

void ReleaseCache::load(const std::string& data_dir, const std::string& game_dir) {
  const bool usable = read_verification_records(data_dir, game_dir,
                                                [this](std::string&& path, CacheRecord&& record) {
                                                  put(std::move(path), std::move(record));
                                                });
  if (usable) return;
  for (auto& record : records_) record.reset();
  unlisted_.clear();
}

void ReleaseCache::save(const std::string& data_dir, const std::string& game_dir) const {
  save_verification_records(data_dir, game_dir,
                            [this](const CacheRecordVisitor& visit) { walk(visit); });
}

const CacheRecord* ReleaseCache::listed(std::size_t index) const {
  const std::optional<CacheRecord>& record = records_[index];
  return record ? &*record : nullptr;
}

void ReleaseCache::set_listed(std::size_t index, CacheRecord record) {
  records_[index] = std::move(record);
}

std::optional<std::size_t> ReleaseCache::index_of(std::string_view path) {
  // After put fills slot 4, next_ is 5, so a record for files_[5] is found by one comparison.
  if (next_ < files_.size() && files_[next_].path == path) return next_;
  if (index_.empty()) {
    // The keys are views into the paths of files_, so the list must not change while the cache
    // lives.
    index_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].path, i);
  }
  const auto found = index_.find(path);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

void ReleaseCache::put(std::string path, CacheRecord record) {
  if (const std::optional<std::size_t> index = index_of(path)) {
    records_[*index] = std::move(record);
    next_ = *index + 1;
    return;
  }
  unlisted_.insert_or_assign(std::move(path), std::move(record));
}

bool ReleaseCache::contains(std::string_view path) {
  if (const std::optional<std::size_t> index = index_of(path)) return records_[*index].has_value();
  return unlisted_.count(std::string(path)) != 0;
}

void ReleaseCache::erase(std::string_view path) {
  if (const std::optional<std::size_t> index = index_of(path)) {
    records_[*index].reset();
    return;
  }
  unlisted_.erase(std::string(path));
}

void ReleaseCache::walk(const CacheRecordVisitor& visit) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (records_[i]) visit(files_[i].path, *records_[i]);
  }
  for (const auto& [path, record] : unlisted_) visit(path, record);
}

}  // namespace ombrel
