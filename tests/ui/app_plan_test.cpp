#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/demo_states.h"
#include "support/scoped_env.h"
#include "ui/app.h"

namespace ombrel {
namespace {

// The byte count behind the "142.0 MB" in the setup message: 148'900'000 / 1'048'576 = 142.002.
constexpr std::uint64_t SAMPLE_TOTAL = 148'900'000;

TEST(DemonstrationState, EveryRow) {
  struct Row {
    const char* name;
    Phase phase;
    const char* message;
  } rows[] = {
      {"downloading", Phase::Downloading, "Downloading OmbrelOnline.pck…"},
      {"ready", Phase::Ready, "Ombrel Online 0.2.1 is ready."},
      {"ready_note", Phase::Ready, "Ombrel Online 0.2.1 is ready."},
      {"failed", Phase::Failed,
       "Cannot reach the update server: Connection Failed: tcp connect error: No connection could "
       "be made because the target machine actively refused it. (os error 10061)"},
      {"setup", Phase::Setup, "Ombrel Online needs 142.0 MB of free space."},
      {"setup_invalid_path", Phase::Setup, "Ombrel Online needs 142.0 MB of free space."},
      {"", Phase::Checking, "Checking files… 212/431"},
      {"Ready", Phase::Checking, "Checking files… 212/431"},
      {"anything", Phase::Checking, "Checking files… 212/431"},
  };
  // Names are matched exactly, case included: the empty name, "Ready" and an unknown word all end
  // in the Checking sample.
  for (const Row& row : rows) {
    const LauncherState s = demonstration_state(row.name);
    EXPECT_EQ(s.phase, row.phase) << row.name;
    EXPECT_EQ(s.message, row.message) << row.name;
    EXPECT_EQ(s.game_version, "0.2.1") << row.name;
    EXPECT_FALSE(s.game_executable.has_value()) << row.name;
    ASSERT_EQ(s.patch_notes.size(), 5u) << row.name;
    const bool setup = s.phase == Phase::Setup;
    EXPECT_EQ(s.required_bytes, setup ? SAMPLE_TOTAL : 0u) << row.name;
    const bool downloading = s.phase == Phase::Downloading;
    EXPECT_EQ(s.downloaded_bytes, downloading ? 61'400'000u : 0u) << row.name;
    EXPECT_EQ(s.total_bytes, downloading ? SAMPLE_TOTAL : 0u) << row.name;
    // Compared through string_view, because == on two char pointers would compare addresses
    // instead of text.
    EXPECT_EQ(s.notice.empty(), std::string_view(row.name) != "ready_note") << row.name;
  }
  EXPECT_EQ(demonstration_state("ready_note").notice,
            "Launcher update skipped: move Ombrel Online to your Applications folder and open it "
            "from there.");
}

// Store pictures of different states must show one release: the same notes, in the same order.
TEST(DemonstrationState, EveryStateShowsTheSameSampleNotes) {
  const std::vector<std::string> notes = {
      "New mode: Ashfall Sieges, where rival guilds assail the Cinder Keep at night.",
      "The character screen has been reworked: compare your gear, dyes and sigils side by side.",
      "Duskblade bleed damage cut 8%.",
      "Warden shield wall lasts 6.5 seconds.",
      "Fixed the sky flickering over the Hollow Marsh on some screens.",
  };
  for (const char* name :
       {"downloading", "ready", "ready_note", "failed", "setup", "setup_invalid_path", ""}) {
    EXPECT_EQ(demonstration_state(name).patch_notes, notes) << name;
  }
}

class PlanApp : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so the variable is set before the body runs and
  // plan_app sees it.
  const test::ScopedEnv data_{"OMBREL_LAUNCHER_DATA", "/data"};
  // An absent install and an empty one differ: the first asks for no installation, the second asks
  // for one in the default folder.
  static ScreenshotOptions shot(std::string state, std::optional<std::string> install = {}) {
    return ScreenshotOptions{"shot.png", std::move(state), std::move(install), 2.0f};
  }
};

TEST_F(PlanApp, NormalStartRunsAWorkerWithoutScreenshotFields) {
  const AppSetup setup = plan_app(std::nullopt);
  EXPECT_TRUE(setup.start_worker);
  EXPECT_EQ(setup.state, initial_state());
  EXPECT_EQ(setup.path_text, "/data/game");
  EXPECT_FALSE(setup.screenshot_path.has_value());
  EXPECT_FALSE(setup.wait_for_worker);
  EXPECT_FALSE(setup.auto_install);
  EXPECT_FALSE(setup.zoom.has_value());
}

TEST_F(PlanApp, LiveScreenshotWaitsForTheWorker) {
  // "live" is the one name here that brings a real worker; the sample names show a fixed state
  // instead.
  const AppSetup setup = plan_app(shot("live"));
  EXPECT_TRUE(setup.start_worker);
  EXPECT_TRUE(setup.wait_for_worker);
  EXPECT_EQ(setup.screenshot_path, "shot.png");
  EXPECT_EQ(setup.zoom, 2.0f);
}

TEST_F(PlanApp, DemonstrationStateRunsNoWorker) {
  const AppSetup setup = plan_app(shot(""));
  EXPECT_FALSE(setup.start_worker);
  EXPECT_FALSE(setup.wait_for_worker);
  EXPECT_EQ(setup.state.message, "Checking files… 212/431");
}

TEST_F(PlanApp, InstallFolderAndInvalidPath) {
  struct Row {
    const char* name;
    ScreenshotOptions options;
    std::string path_text;
    bool auto_install;
  } rows[] = {
      {"no_install", shot("setup"), "/data/game", false},
      {"invalid_path", shot("setup_invalid_path"), "X:\\Games\\Ombrel Online", false},
      {"install_empty", shot("setup", std::string()), "/data/game", true},
      {"install_folder", shot("setup", std::string("/Users/x/Games")),
       "/Users/x/Games/Ombrel Online", true},
      {"install_named_lower_case", shot("setup", std::string("/Users/x/ombrel online")),
       "/Users/x/ombrel online", true},
      {"install_named_trailing_slash", shot("setup", std::string("/Users/x/Ombrel Online/")),
       "/Users/x/Ombrel Online/", true},
      {"install_overrides_invalid_path", shot("setup_invalid_path", std::string("/g")),
       "/g/Ombrel Online", true},
  };
  // The product folder is appended unless the last component already is that name, in whatever
  // case and with or without a trailing slash; such a path is kept as typed. So "/g" becomes
  // "/g/Ombrel Online", while "/Users/x/ombrel online" stays. A given folder also wins over the
  // sample's drive-letter path.
  for (const Row& row : rows) {
    const AppSetup setup = plan_app(row.options);
    EXPECT_EQ(setup.path_text, row.path_text) << row.name;
    EXPECT_EQ(setup.auto_install, row.auto_install) << row.name;
  }
}

}  // namespace
}  // namespace ombrel
