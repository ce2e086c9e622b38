// The install-location panel in frames without a display: the field edits the path, the check
// follows the text and decides Install, messages are drawn in their tones, options flip.
#include "ui/setup_panel.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/app.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

class SetupPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "full");
    std::ofstream(root_ / "full" / "data.pck") << "x";
    setup_.phase = Phase::Setup;
    setup_.required_bytes = 148'900'000;
    app_.state = make_state(setup_);
  }
  // One frame of the panel; returns whether Install may be enabled.
  bool draw() {
    bool enabled = false;
    ui_.frame([&](ImDrawList& painter) { enabled = draw_setup_panel(painter, app_, setup_); });
    return enabled;
  }
  // Whether text in `color` was drawn where the message lines go.
  bool message_drawn_in(Color color) const {
    return !ui_.vertices_with(color.to_imgui(), ImVec2(458, 300), ImVec2(918, 360)).empty();
  }

  test::TempDir temp_;
  fs::path root_ = temp_.path();
  LauncherState setup_;
  LauncherApp app_;
  test::UiHarness ui_{&app_.fonts};
};

TEST_F(SetupPanelTest, CheckDecidesInstallAndTheMessageTones) {
  const struct {
    const char* name;
    std::string path;
    bool enabled;
    bool error_line;
    bool warning_line;
  } rows[] = {
      {"drive-letter path", "X:\\Games\\Ombrel Online", false, true, false},
      {"new folder", (root_ / "Ombrel Online").string(), true, false, false},
      {"non-empty folder", (root_ / "full").string(), true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app_.path_text = row.path;
    EXPECT_EQ(draw(), row.enabled);
    ASSERT_TRUE(app_.folder_check.has_value());
    EXPECT_EQ(app_.folder_check->tested_text, row.path);
    EXPECT_EQ(message_drawn_in(ERROR_RED), row.error_line);
    EXPECT_EQ(message_drawn_in(GOLD_LIGHT), row.warning_line);
    EXPECT_EQ(message_drawn_in(PARCHMENT_MUTED), !row.error_line) << "the Needs line";
  }
}

TEST_F(SetupPanelTest, CheckRunsAgainOnlyWhenTheTextChanges) {
  app_.path_text = (root_ / "Ombrel Online").string();
  FolderCheck earlier;
  earlier.tested_text = app_.path_text;
  earlier.error = "kept from an earlier frame";
  app_.folder_check = earlier;
  EXPECT_FALSE(draw());
  EXPECT_EQ(app_.folder_check->error, earlier.error);

  app_.path_text += " ";  // trailing space: tested without it, but the text did change
  EXPECT_TRUE(draw());
  EXPECT_EQ(app_.folder_check->tested_text, app_.path_text);
  EXPECT_FALSE(app_.folder_check->error.has_value());
}

TEST_F(SetupPanelTest, TypingIntoTheFieldEditsThePath) {
  app_.path_text = "";
  EXPECT_FALSE(draw());
  ui_.click(ImVec2(600, 274), [&](ImDrawList& painter) {
    (void)draw_setup_panel(painter, app_, setup_);
    return false;
  });
  const std::string typed = (root_ / "full").string();
  ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
  EXPECT_TRUE(draw());
  EXPECT_EQ(app_.path_text, typed);
  EXPECT_EQ(app_.folder_check->tested_text, typed);
  EXPECT_TRUE(app_.folder_check->warning.has_value());
}

TEST_F(SetupPanelTest, OptionsFlipIndependently) {
  app_.path_text = (root_ / "full").string();
  auto frame = [&](ImDrawList& painter) {
    (void)draw_setup_panel(painter, app_, setup_);
    return false;
  };
  ui_.click(ImVec2(468, 374), frame);  // the first option's box
  EXPECT_FALSE(app_.create_desktop_shortcut);
  EXPECT_TRUE(app_.create_start_menu_shortcut);
  ui_.click(ImVec2(560, 402), frame);  // the second option's label
  EXPECT_FALSE(app_.create_desktop_shortcut);
  EXPECT_FALSE(app_.create_start_menu_shortcut);
  ui_.click(ImVec2(868, 274), frame);  // Browse… changes nothing
  EXPECT_EQ(app_.path_text, (root_ / "full").string());
  EXPECT_EQ(snapshot(app_.state), setup_);
}

}  // namespace
}  // namespace ombrel
