// The sentences players read, word for word: support searches the log and the forums for them.
#include <gtest/gtest.h>

#include <string>

#include "report/player_sentences.h"

namespace ombrel {
namespace {

TEST(PlayerSentences, WordForWord) {
  const struct {
    const char* name;
    std::string made;
    const char* text;
  } rows[] = {
      {"unreachable", unreachable_server_text("timed out"),
       "Cannot reach the update server: timed out"},
      {"bad information", bad_update_text("`files` is missing"),
       "Bad update information: `files` is missing"},
      {"unsafe path, escaped", unsafe_path_text("../x\n"), "Unsafe path in update: ../x\\x0A"},
      {"no build", no_build_text(), "No game build for macos yet."},
      {"downloading", downloading_text("data/world.pak"), "Downloading data/world.pak…"},
      {"ready", ready_text("0.2.1"), "Ombrel Online 0.2.1 is ready."},
  };
  for (const auto& row : rows) EXPECT_EQ(row.made, row.text) << row.name;
}

// Written once a file into one buffer: each count replaces the one before.
TEST(PlayerSentences, TheCheckingCountReplacesTheOneBefore) {
  std::string message = "Downloading data/world.pak…";
  write_checking_text(message, 1, 431);
  EXPECT_EQ(message, "Checking files… 1/431");
  write_checking_text(message, 431, 431);
  EXPECT_EQ(message, "Checking files… 431/431");
}

}  // namespace
}  // namespace ombrel
