#include "startup/locations.h"
#include "common/paths.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/scoped_env.h"
#include "update/self_update_notice.h"

namespace ombrel {
namespace {

using test::ScopedEnv;

TEST(BaseUrl, FollowsTheEnvironment) {
  struct Row {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
  } rows[] = {
      {"unset", std::nullopt, std::string(DEFAULT_BASE_URL)},
      {"no_trailing_slash", "http://127.0.0.1:8080/rel", "http://127.0.0.1:8080/rel/"},
      {"trailing_slash_kept", "http://127.0.0.1:8080/rel/", "http://127.0.0.1:8080/rel/"},
      {"several_slashes_kept", "http://h/x//", "http://h/x//"},
      {"empty_is_set", "", "/"},
      {"not_trimmed", " http://h ", " http://h /"},
      {"invalid_utf8_uses_default", std::string("http://h/\xff"), std::string(DEFAULT_BASE_URL)},
  };
  for (const Row& row : rows) {
    ScopedEnv env("OMBREL_LAUNCHER_BASE", row.value);
    EXPECT_EQ(base_url(), row.expected) << row.name;
    // Given as an option instead (checked as UTF-8 by the command), it reads the same.
    if (row.value && row.expected != DEFAULT_BASE_URL) {
      EXPECT_EQ(as_base_url(*row.value), row.expected) << row.name;
    }
  }
  EXPECT_TRUE(DEFAULT_BASE_URL.starts_with("https://"));
  EXPECT_TRUE(DEFAULT_BASE_URL.ends_with("/launcher/"));
}

// The first variable that is set decides: OMBREL_LAUNCHER_DATA as it stands, then HOME, then
// TMPDIR, and `/tmp` last. An empty HOME still counts and gives a relative path.
TEST(DataDir, FollowsTheEnvironment) {
  struct Row {
    const char* name;
    ScopedEnv::Values env;
    std::string expected;
  } rows[] = {
      {"data_set", {{"OMBREL_LAUNCHER_DATA", "/srv/ombrel"}, {"HOME", "/home/p"}}, "/srv/ombrel"},
      {"data_empty", {{"OMBREL_LAUNCHER_DATA", ""}, {"HOME", "/home/p"}}, ""},
      {"home",
       {{"OMBREL_LAUNCHER_DATA", std::nullopt}, {"HOME", "/home/p"}},
       "/home/p/Library/Application Support/OmbrelOnline"},
      {"home_trailing_slash",
       {{"OMBREL_LAUNCHER_DATA", std::nullopt}, {"HOME", "/home/p/"}},
       "/home/p/Library/Application Support/OmbrelOnline"},
      {"home_empty",
       {{"OMBREL_LAUNCHER_DATA", std::nullopt}, {"HOME", ""}},
       "Library/Application Support/OmbrelOnline"},
      {"tmpdir_trailing_slash",
       {{"OMBREL_LAUNCHER_DATA", std::nullopt}, {"HOME", std::nullopt}, {"TMPDIR", "/var/t/"}},
       "/var/t/OmbrelOnline"},
      {"tmpdir",
       {{"OMBREL_LAUNCHER_DATA", std::nullopt}, {"HOME", std::nullopt}, {"TMPDIR", "/t"}},
       "/t/OmbrelOnline"},
      {"nothing_set",
       {{"OMBREL_LAUNCHER_DATA", std::nullopt}, {"HOME", std::nullopt}, {"TMPDIR", std::nullopt}},
       "/tmp/OmbrelOnline"},
  };
  for (const Row& row : rows) {
    ScopedEnv env(row.env);
    EXPECT_EQ(data_dir(), row.expected) << row.name;
  }
}

// macOS may run a downloaded app from a randomised AppTranslocation path. The name must match a
// whole path component, case included, and then the advice replaces the given reason.
TEST(SkippedUpdateNotice, AppTranslocationComponentGivesAdvice) {
  const std::string advice =
      "Launcher update skipped: move Ombrel Online to your Applications folder and open it from "
      "there.";
  struct Row {
    const char* path;
    bool advice;
  } rows[] = {
      {"/private/var/folders/AppTranslocation/1234/d/Ombrel Online.app/Contents/MacOS/x", true},
      {"AppTranslocation", true},
      {"//a//AppTranslocation//b", true},
      {"/x/apptranslocation/b", false},
      {"/x/AppTranslocationX/b", false},
      {"/x/MyAppTranslocation/b", false},
      {"", false},
      {"/Applications/Ombrel Online.app/Contents/MacOS/OmbrelLauncher", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(skipped_update_notice(row.path, "disk full"),
              row.advice ? advice : "Launcher update skipped: disk full")
        << row.path;
  }
}

TEST(JoinPath, FollowsPathRules) {
  EXPECT_EQ(join_path("", "game"), "game");
  EXPECT_EQ(join_path("/d", "game"), "/d/game");
  EXPECT_EQ(join_path("/d/", "game"), "/d/game");
  // An absolute second path discards the first, as `/` does in std::filesystem.
  EXPECT_EQ(join_path("/d", "/abs"), "/abs");
}

}  // namespace
}  // namespace ombrel
