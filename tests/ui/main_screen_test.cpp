// The main screen in frames without a display: buttons by phase, their actions, the patch-notes
// list and the progress figures.
#include "ui/main_screen.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/product.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/app.h"
#include "ui/patch_notes.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui_harness.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

// Corners of the patch-notes area in window coordinates; placeholder and bullets are looked for
// only inside them.
const ImVec2 LIST_MIN(40, 232);
const ImVec2 LIST_MAX(398, 416);

// What one button looked like in the last frame. The default value stands for a button that was
// not drawn, which is how the tables below write an absent Retry.
struct SeenButton {
  bool shown = false;
  bool enabled = false;
  int glyphs = 0;  // visible label glyphs
  bool operator==(const SeenButton&) const = default;
};

// googletest prints a mismatch through this operator; without it a failure would show only the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const SeenButton& b) {
  return out << "{shown " << b.shown << ", enabled " << b.enabled << ", glyphs " << b.glyphs << "}";
}

// Byte counts stay as initial_state leaves them, so tests of the progress bar must set them. The
// three notes matter too: the Retry test sees the reset by their disappearance.
LauncherState sample(Phase phase) {
  LauncherState state = initial_state();
  state.phase = phase;
  state.game_version = "0.2.1";
  state.patch_notes = {"New mode.", "Reworked character screen.", "Fixed the sky."};
  state.message = "Sample message.";
  return state;
}

// The state once `holds` is true of it, or as it is when `limit` has passed. The worker tells no
// one when it writes, so the state is polled, giving the processor away between looks.
LauncherState wait_for_state(const StateHandle& state,
                             const std::function<bool(const LauncherState&)>& holds,
                             std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  LauncherState now = snapshot(state);
  // The condition is tested before the clock, so a state that already holds returns at once. A
  // timeout is not reported: callers must check the returned state again.
  while (!holds(now) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    now = snapshot(state);
  }
  return now;
}

// draw() puts a state into the app and renders it; the readers below then search the vertices of
// that last frame by colour and place. A test therefore draws first and asks afterwards, and each
// draw replaces what the readers see.
class MainScreenTest : public ::testing::Test {
 protected:
  // A folder inside the temporary directory, so the Setup phase finds a usable path unless a test
  // sets another one.
  void SetUp() override { app_.path_text = (root_ / "Ombrel Online").string(); }

  // The state goes in twice: as the shared handle that button actions write to, and as the plain
  // copy that is drawn.
  void draw(const LauncherState& state, int frames = 1) {
    app_.state = make_state(state);
    ui_.frames(frames, [&](ImDrawList& painter) { draw_main_screen(painter, state, app_); });
  }

  // A button is recognised by its fill at the top-left corner and its label's glyphs, in the
  // colours of its idle or its disabled look.
  SeenButton seen(const ImRect& rect, bool primary) const {
    const ButtonLook idle = button_look(primary, ButtonState::Idle);
    const ButtonLook disabled = button_look(primary, ButtonState::Disabled);
    // Both corners of the search are rect.Min, so only a vertex exactly on the button's corner
    // counts and fills nearby cannot be mistaken for it.
    const auto fill_at_corner = [&](Color fill) {
      return !ui_.vertices_with(fill.to_imgui(), rect.Min, rect.Min).empty();
    };
    SeenButton out;
    out.enabled = fill_at_corner(idle.fill_top);
    out.shown = out.enabled || fill_at_corner(disabled.fill_top);
    // A fill in neither of the two colours is reported as not shown.
    if (!out.shown) return out;
    const Color label = out.enabled ? idle.label : disabled.label;
    // Each glyph is a quad of four vertices, so 16 vertices in the label colour mean the 4 glyphs
    // of Play.
    out.glyphs =
        static_cast<int>(ui_.vertices_with(label.to_imgui(), rect.Min, rect.Max).size() / 4);
    return out;
  }
  SeenButton main_button() const { return seen(MAIN_BUTTON_RECT, true); }
  SeenButton retry_button() const { return seen(RETRY_RECT, false); }
  bool drawn(Color color, ImVec2 min, ImVec2 max) const {
    return !ui_.vertices_with(color.to_imgui(), min, max).empty();
  }
  // Right end of the bar's gold fill (its top edge), or absent without a fill.
  std::optional<float> fill_end() const {
    // The search area is a line, with y 484 at both ends, running from x 28 to 708. The rightmost
    // vertex on it is the end of the fill; a full bar is 680 wide and ends at 708.
    std::optional<float> end;
    for (const auto& v :
         ui_.vertices_with(GOLD_PALE.to_imgui(), ImVec2(28, 484), ImVec2(708, 484))) {
      end = std::max(end.value_or(0.0f), v.pos.x);
    }
    return end;
  }

  // The order of these members matters. root_ is read from temp_, and ui_ is given the address of
  // app_.fonts, so each must follow what it uses. Destruction runs backwards, so the harness and
  // the app are gone before the folder is removed.
  test::TempDir temp_;
  fs::path root_ = temp_.path();
  LauncherApp app_;
  test::UiHarness ui_{&app_.fonts};
};

constexpr int PLAY = 4;  // glyphs of each label
constexpr int INSTALL = 7;
constexpr int RETRY_GLYPHS = 5;

TEST_F(MainScreenTest, ButtonsAndTitleColourFollowThePhase) {
  const SeenButton none{};
  const struct {
    const char* name;
    Phase phase;
    std::string path;
    SeenButton main;
    SeenButton retry;
    bool red_title;
  } rows[] = {
      {"checking", Phase::Checking, "", {true, false, PLAY}, none, false},
      {"downloading", Phase::Downloading, "", {true, false, PLAY}, none, false},
      {"ready", Phase::Ready, "", {true, true, PLAY}, none, false},
      {"failed", Phase::Failed, "", {true, false, PLAY}, {true, true, RETRY_GLYPHS}, true},
      {"restarting", Phase::Restarting, "", {true, false, PLAY}, none, false},
      {"setup, usable folder", Phase::Setup, "", {true, true, INSTALL}, none, false},
      {"setup, rejected folder",
       Phase::Setup,
       "X:\\Games\\Ombrel Online",
       {true, false, INSTALL},
       none,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty path keeps the current one, and a path set here stays for the rows after it. The
    // rejected folder is therefore the last row; a Setup row added below it needs its own path.
    if (!row.path.empty()) app_.path_text = row.path;
    draw(sample(row.phase));
    EXPECT_EQ(main_button(), row.main);
    EXPECT_EQ(retry_button(), row.retry);
    EXPECT_EQ(drawn(ERROR_RED, ImVec2(24, 456), ImVec2(300, 476)), row.red_title);
    EXPECT_EQ(drawn(GOLD_LIGHT, ImVec2(24, 456), ImVec2(300, 476)), !row.red_title);
  }
}

TEST_F(MainScreenTest, RetryResetsTheStateAndStartsAWorker) {
  // The discard port refuses at once, so the new run fails fast and on its own.
  const test::ScopedEnv env({{"OMBREL_LAUNCHER_BASE", "http://127.0.0.1:9/"},
                             {"OMBREL_LAUNCHER_DATA", (root_ / "data").string()}});
  LauncherState failed = sample(Phase::Failed);
  failed.message = "an earlier failure";
  app_.state = make_state(failed);

  // Each frame draws the fixed copy `failed`, not the live state, so the button stays in place
  // even after the click has reset app_.state.
  ui_.click(RETRY_RECT.GetCenter(), [&](ImDrawList& painter) {
    draw_main_screen(painter, failed, app_);
    return false;
  });
  const LauncherState after = snapshot(app_.state);
  // The worker may already have written a message of its own, so the test asks only that the old
  // one is gone.
  EXPECT_NE(after.message, "an earlier failure");
  EXPECT_TRUE(after.patch_notes.empty()) << "the state went back to initial_state";

  // Twenty seconds is an upper limit, not a delay: the wait ends as soon as the refused connection
  // has led to Failed.
  const LauncherState now = wait_for_state(
      app_.state, [](const LauncherState& s) { return s.phase == Phase::Failed; },
      std::chrono::seconds(20));
  EXPECT_EQ(now.phase, Phase::Failed);
  // rfind with position 0 is a starts-with test; the rest of the message is the system's own
  // wording and is left open.
  EXPECT_EQ(now.message.rfind("Cannot reach the update server", 0), 0u) << now.message;
  app_.worker.stop();  // joined before the environment and the data folder go
}

TEST_F(MainScreenTest, PressOnRetryReleasedElsewhereDoesNothing) {
  const LauncherState failed = sample(Phase::Failed);
  app_.state = make_state(failed);
  // Pressed on the button but released at (300, 300), outside it. The comparison below covers the
  // whole state, so a started run would show as well.
  ui_.click(RETRY_RECT.GetCenter(), ImVec2(300, 300), [&](ImDrawList& painter) {
    draw_main_screen(painter, failed, app_);
    return false;
  });
  EXPECT_EQ(snapshot(app_.state), failed);
}

TEST_F(MainScreenTest, PatchNotesShowEntriesOrThePlaceholder) {
  EXPECT_EQ(patch_notes_placeholder(Phase::Checking), "Fetching the latest news\u2026");
  for (const Phase phase :
       {Phase::Downloading, Phase::Ready, Phase::Failed, Phase::Restarting, Phase::Setup}) {
    EXPECT_EQ(patch_notes_placeholder(phase), "No news yet.");
  }

  LauncherState empty = sample(Phase::Checking);
  empty.patch_notes = {};
  draw(empty);
  EXPECT_TRUE(drawn(PARCHMENT_MUTED, LIST_MIN, LIST_MAX)) << "placeholder";
  EXPECT_FALSE(drawn(GOLD_LIGHT, LIST_MIN, LIST_MAX)) << "bullets";

  LauncherState three = sample(Phase::Ready);
  std::vector<std::string> with_empty = three.patch_notes.texts();
  with_empty.emplace_back("");  // an empty entry still gets its bullet
  three.patch_notes = std::move(with_empty);
  draw(three, 2);
  EXPECT_FALSE(drawn(PARCHMENT_MUTED, LIST_MIN, LIST_MAX));
  // A bullet is an anti-aliased diamond: four vertices in its full colour.
  const auto bullets = ui_.vertices_with(GOLD_LIGHT.to_imgui(), LIST_MIN, ImVec2(50, 416));
  EXPECT_EQ(bullets.size(), 4u * 4u);
}

TEST_F(MainScreenTest, ProgressFiguresAndBar) {
  // Text and bar follow different rules. For 61'400'000 of 148'900'000 bytes the text divides by
  // 1'048'576 and shows 58.6 MB and 41%, and the fill ends at 28 + 0.4124 * 680 = 308.4. Past the
  // total the text goes on to 134% while the bar stops at 708. With no total there is neither, and
  // Ready fills the bar without any byte counts.
  const struct {
    const char* name;
    Phase phase;
    std::uint64_t done;
    std::uint64_t total;
    std::optional<std::string> text;
    std::optional<float> fill_end;
  } rows[] = {
      {"nothing yet", Phase::Downloading, 0, 148'900'000, "0.0 / 142.0 MB   0%", std::nullopt},
      {"demonstration", Phase::Downloading, 61'400'000, 148'900'000, "58.6 / 142.0 MB   41%",
       28 + 61'400'000.0f / 148'900'000.0f * 680},
      // The percent is rounded to the nearest whole one, not cut: 99.6 shows as 100.
      {"a fraction of a half or more rounds up", Phase::Downloading, 148'304'400, 148'900'000,
       "141.4 / 142.0 MB   100%", 28 + 148'304'400.0f / 148'900'000.0f * 680},
      // Exactly half way (2.5 and 3.5) goes to the even neighbour, as the format rounds.
      {"half way to the even percent below", Phase::Downloading, 3'722'500, 148'900'000,
       "3.6 / 142.0 MB   2%", 28 + 3'722'500.0f / 148'900'000.0f * 680},
      {"half way to the even percent above", Phase::Downloading, 5'211'500, 148'900'000,
       "5.0 / 142.0 MB   4%", 28 + 5'211'500.0f / 148'900'000.0f * 680},
      {"more than announced", Phase::Downloading, 200'000'000, 148'900'000,
       "190.7 / 142.0 MB   134%", 708.0f},
      {"no total yet", Phase::Downloading, 5'000, 0, std::nullopt, std::nullopt},
      {"ready", Phase::Ready, 0, 0, std::nullopt, 708.0f},
      {"checking", Phase::Checking, 0, 0, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LauncherState state = sample(row.phase);
    state.downloaded_bytes = row.done;
    state.total_bytes = row.total;
    EXPECT_EQ(progress_text(state), row.text);
    draw(state);
    const std::optional<float> end = fill_end();
    // Having no fill is distinct from having a short one, so presence is compared first; after
    // this line either both values exist or neither does.
    ASSERT_EQ(end.has_value(), row.fill_end.has_value());
    if (end && row.fill_end) {
      EXPECT_NEAR(*end, *row.fill_end, 0.01);
    }
  }
}

TEST(MainScreenTextTest, VersionLineShowsAQuestionMarkForAnUnknownGame) {
  // Version and platform come from the product constants, so the expected line stays right when
  // the version is raised or the tests run on another platform.
  const auto line = [](const std::string& game) {
    return "Launcher " + std::string(LAUNCHER_VERSION) + "  \u00b7  Game " + game + "  \u00b7  " +
           std::string(PLATFORM_KEY);
  };
  LauncherState state = initial_state();
  EXPECT_EQ(version_line(state), line("?"));
  state.game_version = "0.2.1";
  EXPECT_EQ(version_line(state), line("0.2.1"));
}

}  // namespace
}  // namespace ombrel
