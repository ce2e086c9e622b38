// Content-defined cuts: the same wherever the blocks end, pinned to the published format, within
// their bounds, and moved only near an edit.
#include "chunks/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "support/random_bytes.h"

namespace ombrel {
namespace {

using test::pseudo_random_bytes;

// Every chunk's length, feeding `data` in blocks of `block` bytes.
std::vector<std::uint64_t> cut_lengths(std::string_view data, std::size_t block) {
  Chunker chunker;
  std::vector<std::uint64_t> lengths;
  std::uint64_t open = 0;
  for (std::size_t at = 0; at < data.size(); at += block) {
    std::string_view rest = data.substr(at, block);
    while (!rest.empty()) {
      const std::optional<std::size_t> cut = chunker.find_cut(rest);
      if (!cut) {
        open += rest.size();
        break;
      }
      lengths.push_back(open + *cut);
      open = 0;
      rest.remove_prefix(*cut);
    }
  }
  EXPECT_EQ(chunker.open_length(), open);
  if (open > 0) lengths.push_back(open);
  return lengths;
}

std::vector<std::string> chunks_of(const std::string& data) {
  std::vector<std::string> chunks;
  std::size_t at = 0;
  for (const std::uint64_t length : cut_lengths(data, 65'536)) {
    chunks.push_back(data.substr(at, length));
    at += length;
  }
  return chunks;
}

TEST(Chunker, CutsAsTheFormatSaysWhereverTheBlocksEnd) {
  // From an independent Python implementation of docs/chunk-indexes.md's description of format 1,
  // on the same input (1 MiB of splitmix64 from seed 1).
  const std::vector<std::uint64_t> expected = {49311, 38783, 61373, 68519, 55729, 39474, 33623,
                                               33646, 63687, 53456, 56051, 52417, 53478, 58652,
                                               49751, 78786, 57314, 64623, 53774, 26129};
  const std::string data = pseudo_random_bytes(1, 1 << 20);
  for (const std::size_t block :
       {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{65'536}, data.size()}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(cut_lengths(data, block), expected);
  }
}

TEST(Chunker, LengthsStayWithinBoundsAndAverageAtMost64KiB) {
  const std::string random = pseudo_random_bytes(3, 32 << 20);
  const std::vector<std::uint64_t> lengths = cut_lengths(random, 65'536);
  ASSERT_GT(lengths.size(), 1u);
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
    ASSERT_GE(lengths[i], CHUNK_MIN_SIZE) << i;
    ASSERT_LE(lengths[i], CHUNK_MAX_SIZE) << i;
  }
  const double mean = static_cast<double>(random.size()) / static_cast<double>(lengths.size());
  EXPECT_LE(mean, 64.0 * 1024);
  EXPECT_GE(mean, 40.0 * 1024);  // no drift towards the minimum either

  // Content without variety, and short content, still ends chunks within the bounds.
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"zeros", std::string(3 << 20, '\0')},
      {"one byte repeated", std::string(3 << 20, 'x')},
      {"shorter than a chunk", pseudo_random_bytes(4, 100)},
      {"exactly the minimum", pseudo_random_bytes(5, CHUNK_MIN_SIZE)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint64_t> cut = cut_lengths(c.data, 65'536);
    EXPECT_EQ(std::accumulate(cut.begin(), cut.end(), std::uint64_t{0}), c.data.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
      EXPECT_LE(cut[i], CHUNK_MAX_SIZE);
      EXPECT_GE(cut[i], i + 1 < cut.size() ? CHUNK_MIN_SIZE : 1);
    }
    if (c.data.size() <= CHUNK_MIN_SIZE) {
      EXPECT_EQ(cut.size(), c.data.empty() ? 0u : 1u);
    }
  }
}

TEST(Chunker, AnEditChangesOnlyTheChunksNearIt) {
  const std::string original = pseudo_random_bytes(2, 8 << 20);
  const std::vector<std::string> before = chunks_of(original);
  const std::set<std::string> known(before.begin(), before.end());
  struct Edit {
    const char* name;
    std::size_t at;
    std::size_t removed;
    std::string inserted;
  };
  const Edit edits[] = {
      {"one byte inserted", 3 << 20, 0, "!"},
      {"100 KiB inserted", 5 << 20, 0, pseudo_random_bytes(9, 100 << 10)},
      {"1000 bytes deleted", 1 << 20, 1000, ""},
      {"64 bytes overwritten", 4 << 20, 64, std::string(64, '\0')},
      {"a byte prepended", 0, 0, "a"},
      {"a byte appended", original.size(), 0, "z"},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    std::string edited = original;
    edited.replace(edit.at, edit.removed, edit.inserted);
    const std::vector<std::string> after = chunks_of(edited);
    std::size_t new_bytes = 0;
    for (const std::string& chunk : after) {
      if (known.count(chunk) == 0) new_bytes += chunk.size();
    }
    // At most the chunk holding the edit and the one after it (its cut may have moved), at most
    // CHUNK_MAX_SIZE each, besides what was inserted.
    EXPECT_LE(new_bytes, edit.inserted.size() + 2 * CHUNK_MAX_SIZE);
    EXPECT_GT(new_bytes, 0u);
    // Every chunk that the content ended before the edit is cut exactly as before (the last one
    // was ended by the end of the data).
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < before.size() && at + before[i].size() <= edit.at; ++i) {
      ASSERT_LT(i, after.size());
      EXPECT_TRUE(after[i] == before[i]) << "chunk " << i;
      at += before[i].size();
    }
  }
}

}  // namespace
}  // namespace ombrel
