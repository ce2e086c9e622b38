// A release that moves, copies, renames or joins files the install already holds: the files are
// built from what is on disk (whole files copied, chunks taken from any installed file through
// the stored indexes), only what no installed file holds crosses the wire, and a source that
// changed behind the verification cache or went away never gives a wrong byte.
#include <algorithm>
#include <filesystem>

#include "chunks/chunker.h"
#include "formats/data_folder.h"
#include "reuse_fixture.h"
#include "support/random_bytes.h"

namespace ombrel::test {
namespace {

constexpr std::size_t BIG = 4 << 20;

// The second release of each row after a first install of its first: what it may cost on the
// wire, and what the log says of it.
TEST_F(ReuseTest, WhatTheInstallHoldsIsNotSentAgain) {
  const std::string a = pseudo_random_bytes(11, BIG);
  const std::string b = pseudo_random_bytes(12, BIG);
  const std::string game = "#!/bin/sh\n";
  const std::uint64_t one_percent = BIG / 100;
  struct Row {
    const char* name;
    std::vector<ReleaseFile> first;
    std::vector<ReleaseFile> second;
    std::uint64_t most_sent;
    const char* logged;  // the start of a line the run logs
  };
  const std::vector<Row> rows = {
      {"moved to another folder",
       {{"bin/game", game, true}, {"data/a.pak", a}},
       {{"bin/game", game, true}, {"maps/a.pak", a}},
       one_percent,
       "copy: maps/a.pak: "},
      {"a second copy",
       {{"bin/game", game, true}, {"data/a.pak", a}},
       {{"bin/game", game, true}, {"data/a.pak", a}, {"data/copy.pak", a}},
       one_percent,
       "copy: data/copy.pak: "},
      {"renamed with 64 bytes changed",
       {{"bin/game", game, true}, {"data/a.pak", a}},
       {{"bin/game", game, true}, {"data/renamed.pak", edited(a, BIG / 2, 64)}},
       one_percent + CHUNK_MAX_SIZE,
       "patch: data/renamed.pak: "},
      {"made of pieces of two installed files",
       {{"bin/game", game, true}, {"data/a.pak", a}, {"data/b.pak", b}},
       {{"bin/game", game, true},
        {"data/a.pak", a},
        {"data/b.pak", b},
        {"data/joined.pak", a.substr(0, BIG / 2) + b.substr(BIG / 2)}},
       one_percent + 2 * CHUNK_MAX_SIZE,
       "patch: data/joined.pak: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(data_dir);
    publish_release("1.0", row.first);
    Lines first;
    ASSERT_EQ(run_with(first).phase, Phase::Ready);
    publish_release("2.0", row.second);
    sent = 0;
    Lines second;
    ASSERT_EQ(run_with(second).phase, Phase::Ready);
    expect_installed(row.second);
    EXPECT_LE(sent.load(), row.most_sent);
    EXPECT_EQ(second.starting(row.logged).size(), 1u);
  }
}

// The installed copy a file is built from holds other bytes (changed behind the cache, same
// size and time) or is gone by the time it is used: the file is still exact.
TEST_F(ReuseTest, ASourceChangedOrGoneNeverGivesAWrongFile) {
  const std::string a = pseudo_random_bytes(21, BIG);
  const std::string game = "#!/bin/sh\n";
  const std::vector<ReleaseFile> first = {{"bin/game", game, true}, {"data/a.pak", a}};
  const std::vector<ReleaseFile> moved = {{"bin/game", game, true}, {"maps/a.pak", a}};
  const std::vector<ReleaseFile> renamed = {{"bin/game", game, true},
                                            {"data/renamed.pak", edited(a, 1000, 64)}};
  struct Row {
    const char* name;
    const std::vector<ReleaseFile>& second;
    bool remove_after_check;  // else changed before the run, keeping its size and time
  };
  const std::vector<Row> rows = {
      {"moved, the source changed", moved, false},
      {"moved, the source removed after the check", moved, true},
      {"renamed and edited, the source changed", renamed, false},
      {"renamed and edited, the source removed after the check", renamed, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(data_dir);
    publish_release("1.0", first);
    Lines install;
    ASSERT_EQ(run_with(install).phase, Phase::Ready);
    const std::string source = game_path("data/a.pak");
    Lines second;
    if (row.remove_after_check) {
      second.on_event = [source](const Event& event) {
        if (std::holds_alternative<CheckFinished>(event)) std::filesystem::remove(source);
      };
    } else {
      const auto when = std::filesystem::last_write_time(source);
      write_file(source, edited(a, 0, BIG));  // every byte other, the size the same
      std::filesystem::last_write_time(source, when);
    }
    publish_release("2.0", row.second);
    ASSERT_EQ(run_with(second).phase, Phase::Ready);
    expect_installed(row.second);
    // Each chunk taken from the source is checked as it is copied: what it no longer holds is
    // fetched within the patch, which never has to give way to the whole download.
    for (const std::string& line : second.starting("patch: ")) {
      EXPECT_EQ(line.find("downloading the whole file instead"), std::string::npos) << line;
    }
  }
}

// The store keeps the index of every file it installed (made from the bytes as they arrived)
// and lets go of the ones no installed file holds any more.
TEST_F(ReuseTest, TheStoreHoldsTheIndexesOfInstalledFilesOnly) {
  const std::string a = pseudo_random_bytes(31, BIG);
  const std::string b = pseudo_random_bytes(32, BIG);
  const std::string game = "#!/bin/sh\n";
  const auto entries = [this] {
    std::vector<std::string> names;
    const std::string folder = data_dir + "/" + std::string(CHUNK_STORE_FOLDER);
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto entry_of = [](const std::string& content) {
    return sha256_hex(content) + "-" + sha256_hex(index_bytes(content));
  };
  publish_release("1.0", {{"bin/game", game, true}, {"data/a.pak", a}, {"data/b.pak", b}});
  Lines first;
  ASSERT_EQ(run_with(first).phase, Phase::Ready);
  std::vector<std::string> both = {entry_of(a), entry_of(b)};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(entries(), both);
  // b leaves the release and the disk; a new file comes.
  std::filesystem::remove(game_path("data/b.pak"));
  const std::string c = pseudo_random_bytes(33, BIG);
  publish_release("2.0", {{"bin/game", game, true}, {"data/a.pak", a}, {"data/c.pak", c}});
  Lines second;
  ASSERT_EQ(run_with(second).phase, Phase::Ready);
  std::vector<std::string> now = {entry_of(a), entry_of(c)};
  std::sort(now.begin(), now.end());
  EXPECT_EQ(entries(), now);
}

// An install whose store holds nothing (made by an earlier launcher, or the store deleted): the
// first release that could use its chunks fetches the missing index of each file in place once,
// and a renamed file with 64 bytes changed still costs about one chunk.
TEST_F(ReuseTest, AnInstallWithoutStoredIndexesLearnsThemOnce) {
  const std::string a = pseudo_random_bytes(41, BIG);
  const std::string b = pseudo_random_bytes(42, BIG);
  const std::string game = "#!/bin/sh\n";
  publish_release("1.0", {{"bin/game", game, true}, {"data/a.pak", a}});
  Lines install;
  ASSERT_EQ(run_with(install).phase, Phase::Ready);
  std::filesystem::remove_all(data_dir + "/" + std::string(CHUNK_STORE_FOLDER));
  const std::string a_index = "/chunks/" + sha256_hex(index_bytes(a));
  const std::vector<ReleaseFile> second = {{"bin/game", game, true},
                                           {"data/a.pak", a},
                                           {"data/b.pak", b},
                                           {"data/renamed.pak", edited(a, BIG / 3, 64)}};
  publish_release("2.0", second);
  server.reset_counts();
  sent = 0;
  Lines lines;
  ASSERT_EQ(run_with(lines).phase, Phase::Ready);
  expect_installed(second);
  EXPECT_EQ(server.requests(a_index), 1);
  EXPECT_LE(sent.load(), b.size() + BIG / 100 + CHUNK_MAX_SIZE);
  EXPECT_EQ(lines.starting("patch: data/renamed.pak: ").size(), 1u);
  // Learned once: the next release asks for it no more.
  publish_release("3.0", {{"bin/game", game, true},
                          {"data/a.pak", a},
                          {"data/b.pak", b},
                          {"data/other.pak", edited(a, BIG / 2, 64)}});
  server.reset_counts();
  Lines third;
  ASSERT_EQ(run_with(third).phase, Phase::Ready);
  EXPECT_EQ(server.requests(a_index), 0);
}

}  // namespace
}  // namespace ombrel::test
