#pragma once
// The verification cache of one run, laid out along the build's file list: the record of the
// i-th file sits at i, so the check pass reaches it without a lookup and no record is a node of
// its own. verified.json is written in the same order, so the next run reads it straight into
// place. Records of paths the build does not list are kept aside and written back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/local_state.h"
#include "formats/manifest.h"

namespace ombrel {

class ReleaseCache {
 public:
  // `files` (validated: no path twice) must outlive the cache.
  explicit ReleaseCache(const std::vector<FileEntry>& files);

  // Takes the records of verified.json when it was saved for `game_dir`; otherwise none.
  void load(const std::string& data_dir, const std::string& game_dir);
  void save(const std::string& data_dir, const std::string& game_dir) const;

  // The record of files[index], or null.
  [[nodiscard]] const CacheRecord* listed(std::size_t index) const;
  void set_listed(std::size_t index, CacheRecord record);

  // Any path, listed or not. A later record for a path replaces the earlier one.
  void put(std::string path, CacheRecord record);
  [[nodiscard]] bool contains(std::string_view path);
  void erase(std::string_view path);

  // Every record, for the record-by-record writer.
  void walk(const CacheRecordVisitor& visit) const;

 private:
  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view path);

  const std::vector<FileEntry>& files_;
  std::vector<std::optional<CacheRecord>> records_;
  std::unordered_map<std::string, CacheRecord> unlisted_;
  // Where the next record read is expected: verified.json is in list order after one run.
  std::size_t next_ = 0;
  // Path -> index, built only when a path comes out of order.
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace ombrel
