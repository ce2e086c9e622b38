#include "update/verified_cache_table.h"

namespace ombrel {

VerifiedCacheTable::VerifiedCacheTable(const std::vector<FileEntry>& files)
    : files_(files), records_(files.size()) {}

void VerifiedCacheTable::load(const std::string& data_dir, const std::string& game_dir) {
  const bool usable = read_verified_cache_records(data_dir, game_dir,
                                                  [this](std::string&& path, CacheRecord&& record) {
                                                    put(std::move(path), std::move(record));
                                                  });
  if (usable) return;
  for (Slot& slot : records_) slot = Slot{};
  own_sha256_.clear();
  unlisted_.clear();
}

void VerifiedCacheTable::save(const std::string& data_dir, const std::string& game_dir) const {
  save_verification_records(data_dir, game_dir,
                            [this](const CacheRecordVisitor& visit) { walk(visit); });
}

std::optional<CacheRecordView> VerifiedCacheTable::listed(std::size_t index) const {
  const Slot& slot = records_[index];
  if (!slot.present) return std::nullopt;
  return CacheRecordView{slot.size, slot.modified,
                         slot.own_sha256 == LISTED_TEXT ? std::string_view(files_[index].sha256)
                                                        : own_sha256_[slot.own_sha256]};
}

void VerifiedCacheTable::fill(std::size_t index, CacheRecord&& record) {
  Slot& slot = records_[index];
  slot.size = record.size;
  slot.modified = record.modified;
  slot.present = true;
  if (record.sha256 == files_[index].sha256) {
    slot.own_sha256 = LISTED_TEXT;  // a text of its own it held before is left unused
  } else if (slot.own_sha256 != LISTED_TEXT) {
    own_sha256_[slot.own_sha256] = std::move(record.sha256);
  } else {
    slot.own_sha256 = static_cast<std::uint32_t>(own_sha256_.size());
    own_sha256_.push_back(std::move(record.sha256));
  }
}

void VerifiedCacheTable::set_listed(std::size_t index, CacheRecord record) {
  fill(index, std::move(record));
}

std::optional<std::size_t> VerifiedCacheTable::index_of(std::string_view path) {
  if (next_ < files_.size() && files_[next_].path == path) return next_;
  if (index_.empty()) {
    index_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].path, i);
  }
  const auto found = index_.find(path);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

void VerifiedCacheTable::put(std::string path, CacheRecord record) {
  if (const std::optional<std::size_t> index = index_of(path)) {
    fill(*index, std::move(record));
    next_ = *index + 1;
    return;
  }
  unlisted_.insert_or_assign(std::move(path), std::move(record));
}

bool VerifiedCacheTable::contains(std::string_view path) {
  if (const std::optional<std::size_t> index = index_of(path)) return records_[*index].present;
  return unlisted_.count(std::string(path)) != 0;
}

std::optional<CacheRecordView> VerifiedCacheTable::find(std::string_view path) {
  if (const std::optional<std::size_t> index = index_of(path)) return listed(*index);
  const auto found = unlisted_.find(std::string(path));
  if (found == unlisted_.end()) return std::nullopt;
  return CacheRecordView{found->second.size, found->second.modified, found->second.sha256};
}

void VerifiedCacheTable::erase(std::string_view path) {
  if (const std::optional<std::size_t> index = index_of(path)) {
    records_[*index] = Slot{};
    return;
  }
  unlisted_.erase(std::string(path));
}

void VerifiedCacheTable::walk(const CacheRecordVisitor& visit) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (const std::optional<CacheRecordView> record = listed(i)) visit(files_[i].path, *record);
  }
  for (const auto& [path, record] : unlisted_) {
    visit(path, CacheRecordView{record.size, record.modified, record.sha256});
  }
}

}  // namespace ombrel
