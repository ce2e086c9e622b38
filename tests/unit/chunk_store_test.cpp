// The data folder's store of chunk indexes: entries come back as they were kept, a damaged one
// is refused with its reason and removed, the bound gives up only entries no longer needed, and
// no interrupted put leaves anything under an entry's name.
#include "update/chunk_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "chunks/chunker.h"
#include "crypto/sha256.h"
#include "formats/data_folder.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

using Outcome = ChunkStore::Outcome;

const StillNeeded ALL_NEEDED = [](std::string_view) { return true; };

std::string sha_of(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex_digest();
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return text;
}

// The digest of the n-th installed file's content.
std::string file_digest(int n) {
  return sha_of("file " + std::to_string(n));
}

// A valid index of `count` shortest chunks: 24 + 36 × count bytes.
ChunkIndex index_of(std::uint8_t seed, std::size_t count) {
  ChunkIndex index;
  index.file_size = std::uint64_t{CHUNK_MIN_SIZE} * count;
  for (std::size_t i = 0; i < count; ++i) {
    ChunkRecord chunk{CHUNK_MIN_SIZE, {}};
    chunk.sha256.fill(static_cast<std::uint8_t>(seed + i));
    index.chunks.push_back(chunk);
  }
  return index;
}

std::string entry_name(const std::string& file, const ChunkIndex& index) {
  return file + "-" + sha_of(write_chunk_index(index));
}

std::string store_folder(const test::TempDir& dir) {
  return dir.path() + "/" + std::string(CHUNK_STORE_FOLDER);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class Collected final : public ChunkSink {
 public:
  void begin(std::size_t count) override { announced = count; }
  void add(const ChunkRecord& chunk) override { chunks.push_back(chunk); }
  std::optional<std::size_t> announced;
  std::vector<ChunkRecord> chunks;
};

TEST(ChunkStore, KeepsAnIndexAsPublishedAndReadsItBack) {
  test::TempDir dir;
  const std::string file = file_digest(1);
  // More than one read block, so the entry is read in pieces both times.
  const ChunkIndex index = index_of(1, 2000);
  ChunkStore store(dir.path());
  EXPECT_FALSE(store.has(file));
  EXPECT_FALSE(fs::exists(store_folder(dir)));  // made by the first put, not before

  ASSERT_TRUE(store.put(upper(file), index, ALL_NEEDED).ok());
  EXPECT_TRUE(store.has(file));
  EXPECT_TRUE(store.has(upper(file)));
  const std::string name = entry_name(file, index);
  EXPECT_EQ(names_in(store_folder(dir)), std::vector<std::string>{name});
  EXPECT_EQ(file_bytes(store_folder(dir) + "/" + name), write_chunk_index(index));

  // A later run finds it by listing the folder.
  ChunkStore later(dir.path());
  EXPECT_TRUE(later.has(file));
  Collected got;
  const Result<Outcome> read = later.read(file, index.file_size, got);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), Outcome::Read);
  EXPECT_EQ(got.announced, index.chunks.size());
  EXPECT_EQ(got.chunks, index.chunks);
}

TEST(ChunkStore, NoEntryIsAnOutcomeOfItsOwn) {
  test::TempDir dir;
  ChunkStore store(dir.path());
  Collected got;
  Result<Outcome> read = store.read(file_digest(1), 1 << 20, got);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), Outcome::NoEntry);
  EXPECT_EQ(store.prune(ALL_NEEDED), 0u);
  EXPECT_FALSE(fs::exists(store_folder(dir)));

  ASSERT_TRUE(store.put(file_digest(2), index_of(2, 3), ALL_NEEDED).ok());
  read = store.read(file_digest(1), 1 << 20, got);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), Outcome::NoEntry);
  EXPECT_FALSE(got.announced.has_value());
  EXPECT_TRUE(got.chunks.empty());
}

TEST(ChunkStore, RefusesADigestThatIsNotOneBeforeItNamesAnything) {
  const std::string hex = file_digest(1);
  const std::vector<std::string> refused = {"",
                                            hex.substr(1),
                                            hex + "0",
                                            "../../" + hex.substr(6),
                                            hex.substr(1) + "g",
                                            hex.substr(0, 32) + "/" + hex.substr(33),
                                            hex.substr(1) + '\0'};
  for (const std::string& digest : refused) {
    SCOPED_TRACE(digest);
    test::TempDir dir;
    ChunkStore store(dir.path());
    const Status put = store.put(digest, index_of(1, 3), ALL_NEEDED);
    ASSERT_FALSE(put.ok());
    EXPECT_EQ(put.error(), "the file's digest is not 64 hexadecimal digits");
    EXPECT_FALSE(store.has(digest));
    Collected got;
    const Result<Outcome> read = store.read(digest, CHUNK_MIN_SIZE * 3, got);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "the file's digest is not 64 hexadecimal digits");
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(ChunkStore, RefusesAndRemovesADamagedEntry) {
  const std::string file = file_digest(1);
  const ChunkIndex index = index_of(1, 40);
  const std::string good = write_chunk_index(index);
  const std::string good_name = file + "-" + sha_of(good);
  // The last byte: a read that handed chunks on as it went would have sent them all by then.
  std::string changed = good;
  changed.back() = static_cast<char>(changed.back() ^ 1);
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';

  using Make = std::function<void(const std::string& path)>;
  const auto bytes = [](std::string content) -> Make {
    return [content](const std::string& path) { write_file(path, content); };
  };
  struct Row {
    const char* label;
    std::string name;
    Make make;
    std::uint64_t file_size;
    std::string reason;
    bool linked = false;
  };
  const std::vector<Row> rows = {
      {"byte_changed", good_name, bytes(changed), index.file_size,
       "its SHA-256 is not the one its name gives"},
      {"truncated", good_name, bytes(good.substr(0, good.size() - 36)), index.file_size,
       "its SHA-256 is not the one its name gives"},
      {"over_the_index_limit", good_name,
       [](const std::string& path) {
         write_file(path, "");
         fs::resize_file(path, MAX_CHUNK_INDEX_SIZE + 1);
       },
       index.file_size, "it has 37748761 bytes, more than the 37748760 an index may have"},
      {"index_of_another_file_size", good_name, bytes(good), index.file_size + 1,
       "the chunk index is for a file of 655360 bytes, not 655361"},
      {"wrong_magic", file + "-" + sha_of(wrong_magic), bytes(wrong_magic), index.file_size,
       "not a chunk index"},
      {"index_digest_in_the_name_not_lower_hex", file + "-" + upper(sha_of(good)), bytes(good),
       index.file_size, "its name does not end in an index's SHA-256"},
      {"index_digest_in_the_name_not_hex", file + "-" + sha_of(good).substr(1) + "z", bytes(good),
       index.file_size, "its name does not end in an index's SHA-256"},
      {"link_to_a_good_index", good_name,
       [&good](const std::string& path) {
         write_file(path + ".target", good);
         fs::create_symlink(path + ".target", path);
       },
       index.file_size, "not a regular file", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    test::TempDir dir;
    fs::create_directory(store_folder(dir));
    const std::string path = store_folder(dir) + "/" + row.name;
    // Damaged after the store listed it: the listing reads no entry's content, and a link can
    // take an entry's place at any time.
    write_file(path, "listed");
    ChunkStore store(dir.path());
    ASSERT_TRUE(store.has(file));
    fs::remove(path);
    row.make(path);

    Collected got;
    Result<Outcome> read = store.read(file, row.file_size, got);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "the stored chunk index of " + file + " was removed: " + row.reason);
    EXPECT_FALSE(got.announced.has_value());
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_FALSE(exists_at(path));
    // The link went, not what it led to.
    EXPECT_EQ(fs::exists(path + ".target"), row.linked);
    EXPECT_FALSE(store.has(file));
    read = store.read(file, row.file_size, got);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), Outcome::NoEntry);
  }
}

TEST(ChunkStore, KeepsAnEntryAlreadyThereForTheSameContent) {
  test::TempDir dir;
  const std::string file = file_digest(1);
  const ChunkIndex first = index_of(1, 3);
  {
    ChunkStore store(dir.path());
    ASSERT_TRUE(store.put(file, first, ALL_NEEDED).ok());
    ASSERT_TRUE(store.put(file, index_of(9, 3), ALL_NEEDED).ok());
  }
  ChunkStore later(dir.path());
  ASSERT_TRUE(later.put(file, index_of(9, 3), ALL_NEEDED).ok());
  EXPECT_EQ(names_in(store_folder(dir)), std::vector<std::string>{entry_name(file, first)});
  Collected got;
  ASSERT_TRUE(later.read(file, first.file_size, got).ok());
  EXPECT_EQ(got.chunks, first.chunks);

  // A name that merely starts with the content's digest is no entry: a put replaces it.
  const std::string other = file_digest(2);
  const ChunkIndex kept = index_of(2, 3);
  write_file(store_folder(dir) + "/" + other + "-" + upper(sha_of(write_chunk_index(kept))),
             write_chunk_index(kept));
  ChunkStore third(dir.path());
  ASSERT_TRUE(third.put(other, kept, ALL_NEEDED).ok());
  EXPECT_EQ(names_in(store_folder(dir)),
            (std::vector<std::string>{entry_name(file, first), entry_name(other, kept)}));
}

TEST(ChunkStore, MakesRoomOnlyFromEntriesNoLongerNeeded) {
  // Every index of ten chunks takes 384 bytes; the bound holds exactly three.
  constexpr std::uint64_t ENTRY = 24 + 36 * 10;
  test::TempDir dir;
  ChunkStore store(dir.path(), 3 * ENTRY);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(
        store.put(file_digest(n), index_of(static_cast<std::uint8_t>(n), 10), ALL_NEEDED).ok());
  }
  const std::vector<std::string> full = names_in(store_folder(dir));
  ASSERT_EQ(full.size(), 3u);

  const Status refused = store.put(file_digest(4), index_of(4, 10), ALL_NEEDED);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no room for the chunk index of " + file_digest(4) +
                                 ": its 384 bytes would take the store past its 1152, of which "
                                 "1152 are still needed");
  EXPECT_EQ(names_in(store_folder(dir)), full);
  EXPECT_FALSE(store.has(file_digest(4)));

  const std::string gone = file_digest(1);
  ASSERT_TRUE(store
                  .put(file_digest(4), index_of(4, 10),
                       [&gone](std::string_view file) { return file != gone; })
                  .ok());
  EXPECT_FALSE(store.has(file_digest(1)));
  for (int n = 2; n <= 4; ++n) EXPECT_TRUE(store.has(file_digest(n))) << n;
  EXPECT_EQ(names_in(store_folder(dir)).size(), 3u);
  EXPECT_EQ(store.prune(ALL_NEEDED), 3 * ENTRY);

  // An index larger than the whole bound never fits.
  EXPECT_FALSE(store.put(file_digest(5), index_of(5, 40), ALL_NEEDED).ok());
  EXPECT_FALSE(store.has(file_digest(5)));
}

TEST(ChunkStore, CountsWhateverElseTakesRoomInItsFolder) {
  test::TempDir dir;
  fs::create_directory(store_folder(dir));
  write_file(store_folder(dir) + "/left over", std::string(1000, 'x'));
  ChunkStore store(dir.path(), 1200);
  // 1000 + 384 would pass 1200: the foreign file goes first, no entry had to.
  ASSERT_TRUE(store.put(file_digest(1), index_of(1, 10), ALL_NEEDED).ok());
  EXPECT_EQ(names_in(store_folder(dir)),
            std::vector<std::string>{entry_name(file_digest(1), index_of(1, 10))});
}

TEST(ChunkStore, PruneKeepsOnlyTheEntriesStillNeeded) {
  test::TempDir dir;
  const std::string folder = store_folder(dir);
  ChunkStore store(dir.path());
  std::vector<ChunkIndex> indexes;
  for (int n = 1; n <= 3; ++n) {
    indexes.push_back(index_of(static_cast<std::uint8_t>(n), 10));
    ASSERT_TRUE(store.put(file_digest(n), indexes.back(), ALL_NEEDED).ok());
  }
  const std::string first = entry_name(file_digest(1), indexes[0]);
  const std::string first_bytes = write_chunk_index(indexes[0]);
  // A second entry for the first content, valid on its own.
  const ChunkIndex twin = index_of(7, 10);
  write_file(folder + "/" + entry_name(file_digest(1), twin), write_chunk_index(twin));
  write_file(folder + "/" + first + ".4242-17.tmp", first_bytes);  // a killed put's
  write_file(folder + "/notes.txt", "x");
  write_file(folder + "/" + upper(first), first_bytes);
  write_file(folder + "/" + file_digest(4) + "-" + upper(sha_of(first_bytes)), first_bytes);
  write_file(folder + "/" + file_digest(4), first_bytes);
  write_file(dir / "outside", first_bytes);
  fs::create_symlink(dir / "outside", folder + "/" + entry_name(file_digest(5), indexes[0]));

  const std::string unneeded = file_digest(2);
  const std::uint64_t held =
      store.prune([&unneeded](std::string_view file) { return file != unneeded; });
  const std::vector<std::string> left = names_in(folder);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(file_digest(1) + "-") ||
              left[1].starts_with(file_digest(1) + "-"));
  EXPECT_NE(std::find(left.begin(), left.end(), entry_name(file_digest(3), indexes[2])),
            left.end());
  EXPECT_EQ(held, 2 * first_bytes.size());
  EXPECT_TRUE(fs::exists(dir / "outside"));
  EXPECT_FALSE(store.has(file_digest(2)));
  for (const int n : {1, 3}) {
    Collected got;
    const Result<Outcome> read = store.read(file_digest(n), indexes[0].file_size, got);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), Outcome::Read);
  }
}

TEST(ChunkStore, AnInterruptedPutLeavesNoEntry) {
  test::TempDir dir;
  const std::string file = file_digest(1);
  const ChunkIndex index = index_of(1, 3);
  const std::string path = store_folder(dir) + "/" + entry_name(file, index);

  // The rename fails after the bytes went to the temporary: nothing regular under the name, and
  // no temporary left beside it.
  fs::create_directories(path);
  {
    ChunkStore store(dir.path());
    EXPECT_FALSE(store.put(file, index, ALL_NEEDED).ok());
    EXPECT_FALSE(store.has(file));
    EXPECT_EQ(names_in(store_folder(dir)), std::vector<std::string>{entry_name(file, index)});
    EXPECT_TRUE(fs::is_directory(path));
  }
  fs::remove(path);

  // A put killed before its rename leaves a whole index under its temporary name: no entry.
  write_file(path + ".4242-17.tmp", write_chunk_index(index));
  ChunkStore store(dir.path());
  EXPECT_FALSE(store.has(file));
  Collected got;
  const Result<Outcome> read = store.read(file, index.file_size, got);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), Outcome::NoEntry);
  EXPECT_TRUE(got.chunks.empty());
}

}  // namespace
}  // namespace ombrel
