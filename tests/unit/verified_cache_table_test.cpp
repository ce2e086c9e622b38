// The run's cache keeps records along the build's file list: whatever order verified.json has,
// each record lands on its file, records of unlisted paths survive the round trip, and the file
// it writes lists the build's files in list order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file.h"
#include "formats/local_state.h"
#include "support/temp_dir.h"
#include "update/verified_cache_table.h"

namespace ombrel {
namespace {

const std::vector<FileEntry> FILES = {
    {"a.pak", 1, "aa", false}, {"b/c.pak", 2, "bb", false}, {"d.pak", 3, "dd", false}};

std::optional<CacheRecord> record_of(const VerifiedCacheTable& cache, std::size_t index) {
  const std::optional<CacheRecordView> view = cache.listed(index);
  if (!view) return std::nullopt;
  return CacheRecord{view->size, view->modified, std::string(view->sha256)};
}

TEST(VerifiedCacheTable, RecordsLandOnTheirFilesWhateverTheFilesOrder) {
  test::TempDir data;
  const VerifiedCache stored{
      {"d.pak", {3, 30, "dd"}}, {"old/gone.pak", {9, 90, "99"}}, {"a.pak", {1, 10, "AA"}}};
  save_verification_cache(data.path(), stored, "/g");

  VerifiedCacheTable cache(FILES);
  cache.load(data.path(), "/g");
  // "AA" is not the list's text "aa": it is kept as written.
  EXPECT_EQ(record_of(cache, 0), (CacheRecord{1, 10, "AA"}));
  EXPECT_EQ(record_of(cache, 1), std::nullopt);
  EXPECT_EQ(record_of(cache, 2), (CacheRecord{3, 30, "dd"}));
  EXPECT_TRUE(cache.contains("old/gone.pak"));

  cache.set_listed(1, CacheRecord{2, 20, "bb"});
  cache.save(data.path(), "/g");
  VerifiedCache expected = stored;
  expected["b/c.pak"] = CacheRecord{2, 20, "bb"};
  EXPECT_EQ(load_verification_cache(data.path(), "/g"), expected);

  // Written in list order, the next run reads each record straight into its place.
  std::vector<std::string> order;
  ASSERT_TRUE(read_verified_cache_records(
      data.path(), "/g", [&](std::string&& path, CacheRecord&&) { order.push_back(path); }));
  EXPECT_EQ(order, (std::vector<std::string>{"a.pak", "b/c.pak", "d.pak", "old/gone.pak"}));
}

// A verified.json from before game_dir was recorded may describe any folder: it vouches for none.
TEST(VerifiedCacheTable, AFileWithoutItsGameFolderVouchesForNothing) {
  test::TempDir data;
  ASSERT_TRUE(
      replace_file(data.path() + "/verified.json", R"({"files":{"a.pak":[1,10,"aa"]}})").ok());
  VerifiedCacheTable cache(FILES);
  cache.load(data.path(), "/g");
  EXPECT_EQ(record_of(cache, 0), std::nullopt);
}

TEST(VerifiedCacheTable, RecordsOfAnotherFolderOrAnUnusableFileCountForNothing) {
  test::TempDir data;
  save_verification_cache(data.path(), {{"a.pak", {1, 10, "aa"}}, {"x", {0, 0, ""}}}, "/other");
  VerifiedCacheTable cache(FILES);
  cache.load(data.path(), "/g");
  EXPECT_EQ(record_of(cache, 0), std::nullopt);
  EXPECT_FALSE(cache.contains("x"));

  // Valid records followed by a broken one: the records read before it are dropped too.
  const std::string broken = R"({"files":{"a.pak":[1,10,"aa"],"x":[1]},"game_dir":"/g"})";
  ASSERT_TRUE(replace_file(data / "verified.json", broken).ok());
  cache.load(data.path(), "/g");
  EXPECT_EQ(record_of(cache, 0), std::nullopt);
  EXPECT_FALSE(cache.contains("x"));
}

TEST(VerifiedCacheTable, ContainsAndEraseReachListedAndUnlistedPaths) {
  VerifiedCacheTable cache(FILES);
  cache.put("d.pak", CacheRecord{3, 30, "dd"});
  cache.put("d.pak", CacheRecord{3, 31, "dd"});  // the later record wins
  cache.put("loose", CacheRecord{0, 0, ""});
  EXPECT_EQ(record_of(cache, 2), (CacheRecord{3, 31, "dd"}));
  EXPECT_TRUE(cache.contains("d.pak"));
  EXPECT_TRUE(cache.contains("loose"));
  EXPECT_FALSE(cache.contains("a.pak"));
  cache.erase("d.pak");
  cache.erase("loose");
  EXPECT_EQ(record_of(cache, 2), std::nullopt);
  EXPECT_FALSE(cache.contains("loose"));
}

}  // namespace
}  // namespace ombrel
