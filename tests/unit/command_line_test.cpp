#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ombrel {
namespace {

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  bool screenshot;
  std::string path;
  std::string fake_state;
  std::optional<std::string> install;
  float scale;
};

// Rows print by name, not as bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ReadsOptions) {
  const CommandLineCase& c = GetParam();
  const Result<std::optional<ScreenshotOptions>> parsed = parse_command_line(c.args);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const std::optional<ScreenshotOptions>& options = parsed.value();
  ASSERT_EQ(options.has_value(), c.screenshot);
  if (!options) return;
  EXPECT_EQ(options->path, c.path);
  EXPECT_EQ(options->fake_state, c.fake_state);
  EXPECT_EQ(options->install, c.install);
  EXPECT_FLOAT_EQ(options->scale, c.scale);
}

const std::optional<std::string> NONE;
const std::optional<std::string> EMPTY = std::string();

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"no_arguments", {}, false, "", "", NONE, 1.0f},
        CommandLineCase{"options_without_screenshot_ignored",
                        {"--fake-state=ready", "--scale=2", "--install"},
                        false,
                        "",
                        "",
                        NONE,
                        1.0f},
        CommandLineCase{"screenshot_with_scale_two",
                        {"--screenshot=shot.png", "--scale=2"},
                        true,
                        "shot.png",
                        "",
                        NONE,
                        2.0f},
        CommandLineCase{"scale_not_a_number",
                        {"--screenshot=a.png", "--scale=big"},
                        true,
                        "a.png",
                        "",
                        NONE,
                        1.0f},
        CommandLineCase{
            "scale_lowest", {"--screenshot=a.png", "--scale=0.5"}, true, "a.png", "", NONE, 0.5f},
        CommandLineCase{
            "scale_highest", {"--screenshot=a.png", "--scale=4"}, true, "a.png", "", NONE, 4.0f},
        CommandLineCase{"scale_out_of_range_ignored_without_screenshot",
                        {"--scale=1e10"},
                        false,
                        "",
                        "",
                        NONE,
                        1.0f},
        CommandLineCase{"scale_hexadecimal",
                        {"--screenshot=a.png", "--scale=0x2"},
                        true,
                        "a.png",
                        "",
                        NONE,
                        1.0f},
        CommandLineCase{
            "scale_fraction", {"--screenshot=a.png", "--scale=1.5"}, true, "a.png", "", NONE, 1.5f},
        CommandLineCase{"first_fake_state_wins",
                        {"--screenshot=a.png", "--fake-state=ready", "--fake-state=failed"},
                        true,
                        "a.png",
                        "ready",
                        NONE,
                        1.0f},
        CommandLineCase{"first_screenshot_wins",
                        {"--screenshot=a.png", "--screenshot=b.png"},
                        true,
                        "a.png",
                        "",
                        NONE,
                        1.0f},
        CommandLineCase{
            "install_bare", {"--screenshot=a.png", "--install"}, true, "a.png", "", EMPTY, 1.0f},
        CommandLineCase{"install_equals_empty",
                        {"--screenshot=a.png", "--install="},
                        true,
                        "a.png",
                        "",
                        EMPTY,
                        1.0f},
        CommandLineCase{"install_folder",
                        {"--screenshot=a.png", "--install=/Games"},
                        true,
                        "a.png",
                        "",
                        std::string("/Games"),
                        1.0f},
        CommandLineCase{"install_other_letters_ignored",
                        {"--screenshot=a.png", "--installer=/x", "--installs"},
                        true,
                        "a.png",
                        "",
                        NONE,
                        1.0f},
        CommandLineCase{"install_first_match_wins",
                        {"--screenshot=a.png", "--installx", "--install=/a", "--install"},
                        true,
                        "a.png",
                        "",
                        std::string("/a"),
                        1.0f},
        CommandLineCase{"empty_screenshot_path", {"--screenshot="}, true, "", "", NONE, 1.0f},
        CommandLineCase{"prefix_is_byte_exact", {"--Screenshot=a.png"}, false, "", "", NONE, 1.0f}),
    [](const auto& row) { return std::string(row.param.name); });

// Numbers that make no usable window are refused before any window exists, naming the range.
TEST(CommandLineScaleTest, NumbersOutsideTheRangeAreRefused) {
  const struct {
    const char* name;
    const char* scale;
  } rows[] = {
      {"zero", "0"},          {"negative", "-2"}, {"infinite", "inf"},
      {"nan", "NaN"},         {"tiny", "0.49"},   {"underflows to zero", "1e-50"},
      {"just above", "4.01"}, {"huge", "1e10"},   {"overflows", "1e39"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<std::optional<ScreenshotOptions>> parsed =
        parse_command_line({"--screenshot=a.png", std::string("--scale=") + row.scale});
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "--scale= takes a number from 0.5 to 4");
  }
}

}  // namespace
}  // namespace ombrel
