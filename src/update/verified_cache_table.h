#pragma once
// The verification cache of one run, laid out along the build's file list: the record of the
// i-th file sits at i, so the check pass reaches it without a lookup and no record is a node of
// its own. verified.json is written in the same order, so the next run reads it straight into
// place. A record's digest that is the list's own text (every downloaded file's) is not copied.
// Records of paths the build does not list are kept aside and written back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/local_state.h"
#include "formats/manifest.h"

namespace ombrel {

class VerifiedCacheTable {
 public:
  // `files` (validated: no path twice) must outlive the cache.
  explicit VerifiedCacheTable(const std::vector<FileEntry>& files);

  // Takes the records of verified.json when it was saved for `game_dir`; otherwise none.
  void load(const std::string& data_dir, const std::string& game_dir);
  void save(const std::string& data_dir, const std::string& game_dir) const;

  // The record of files[index], if any; it stays valid until that record changes.
  [[nodiscard]] std::optional<CacheRecordView> listed(std::size_t index) const;
  void set_listed(std::size_t index, CacheRecord record);

  // Any path, listed or not. A later record for a path replaces the earlier one.
  void put(std::string path, CacheRecord record);
  [[nodiscard]] bool contains(std::string_view path);
  // The record of any path, listed or not; valid until the cache changes.
  [[nodiscard]] std::optional<CacheRecordView> find(std::string_view path);
  void erase(std::string_view path);

  // Every record, for the record-by-record writer.
  void walk(const CacheRecordVisitor& visit) const;

 private:
  static constexpr std::uint32_t LISTED_TEXT = UINT32_MAX;
  struct Slot {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::uint32_t own_sha256 = LISTED_TEXT;  // else the digest text's place in own_sha256_
    bool present = false;
  };

  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view path);
  void fill(std::size_t index, CacheRecord&& record);

  const std::vector<FileEntry>& files_;
  std::vector<Slot> records_;
  // Digest texts that differ from the list's (files hashed, or recorded for other bytes).
  std::vector<std::string> own_sha256_;
  std::unordered_map<std::string, CacheRecord> unlisted_;
  // Where the next record read is expected: verified.json is in list order after one run.
  std::size_t next_ = 0;
  // Path -> index, built only when a path comes out of order.
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace ombrel
