// launch.cfg lines to game arguments.
#include "launch/launch_config.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ombrel {
namespace {

using Args = std::vector<std::string>;

// The expected list is compared whole, so an ignored line must add nothing at all, not even half
// of a pair. A line is cut at its first `=`, and spaces and then quotes around the value go before
// it is matched exactly: `rendering_driver==metal` leaves `=metal`, which is no driver, and `"
// metal "` keeps its inner spaces and fails too.
TEST(LaunchConfig, LinesToArguments) {
  const struct {
    const char* name;
    std::string text;
    Args args;
  } rows[] = {
      {"empty file", "", {}},
      {"metal", "rendering_driver=metal", {"--rendering-driver", "metal"}},
      {"vulkan with final line feed",
       "rendering_driver = \"vulkan\"\n",
       {"--rendering-driver", "vulkan"}},
      {"quoted with spaces around",
       "  rendering_driver  =   \"d3d12\"  ",
       {"--rendering-driver", "d3d12"}},
      {"every surrounding quote goes",
       "rendering_driver=\"\"metal\"\"\"",
       {"--rendering-driver", "metal"}},
      {"value case matters", "rendering_driver=Metal", {}},
      {"key case matters", "RENDERING_DRIVER=metal", {}},
      {"unsupported driver", "rendering_driver=opengl", {}},
      {"split at the first equals sign", "rendering_driver==metal", {}},
      {"spaces inside the quotes stay", "rendering_driver=\" metal \"", {}},
      {"no equals sign", "rendering_driver metal", {}},
      {"two accepted lines in file order",
       "rendering_driver=metal\nrendering_driver=vulkan\n",
       {"--rendering-driver", "metal", "--rendering-driver", "vulkan"}},
      {"other lines ignored",
       "# driver\nwindowed=1\n\nrendering_driver=d3d12",
       {"--rendering-driver", "d3d12"}},
      {"CR LF line ends",
       "fullscreen=0\r\nrendering_driver=vulkan\r\n",
       {"--rendering-driver", "vulkan"}},
      {"a lone CR does not end a line", "rendering_driver=metal\rrendering_driver=vulkan", {}},
      {"byte-order mark stays in the first key", "\xEF\xBB\xBFrendering_driver=metal\n", {}},
      {"byte-order mark spares later lines",
       "\xEF\xBB\xBFrendering_driver=metal\nrendering_driver=vulkan",
       {"--rendering-driver", "vulkan"}},
      {"Unicode space around the key",
       "\u00A0rendering_driver\u3000=metal",
       {"--rendering-driver", "metal"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_launch_config(row.text), row.args) << row.name;
  }
}

TEST(LaunchConfig, UnreadableFilesGiveNoArguments) {
  const test::TempDir temp;
  const std::string& dir = temp.path();
  const std::string good = dir + "/good.cfg";
  const std::string latin1 = dir + "/latin1.cfg";
  std::ofstream(good) << "rendering_driver=metal\n";
  // `\xE9` is é in Latin-1, but in UTF-8 it opens a sequence that the line feed breaks. The second
  // line would be accepted on its own, so the empty result shows that the whole file is dropped,
  // not just the bad line.
  std::ofstream(latin1) << "name=caf\xE9\nrendering_driver=metal\n";

  // The control: it proves that the reader does return arguments, so the empty lists below come
  // from the state of each path. A folder can exist and still give no text.
  EXPECT_EQ(read_launch_config(good), (Args{"--rendering-driver", "metal"}));
  EXPECT_EQ(read_launch_config(dir + "/missing.cfg"), Args{});
  EXPECT_EQ(read_launch_config(latin1), Args{}) << "not UTF-8";
  EXPECT_EQ(read_launch_config(dir), Args{}) << "a folder";
}

// The driver lines count whatever the file's size; only a line no one writes by hand (longer than
// MAX_LINE) is skipped, and its bytes still decide whether the file is UTF-8.
TEST(LaunchConfig, FileSizeDoesNotMatter) {
  const std::string comments = [] {
    std::string text;
    for (int i = 0; i < 120000; ++i) text += "# a comment line of the player's own\n";
    return text;
  }();
  const std::string long_line(LaunchConfigReader::MAX_LINE + 1, 'x');
  // Characters of two, three and four bytes over many times MAX_LINE: the places where the line
  // is trimmed fall inside characters of each width.
  const std::string wide_line = [] {
    std::string text;
    while (text.size() < 20 * LaunchConfigReader::MAX_LINE) text += "\u00E9\u20AC\U0001F600";
    return text;
  }();
  const std::string longest(LaunchConfigReader::MAX_LINE - 22, ' ');
  const struct {
    const char* name;
    std::string text;
    Args args;
  } rows[] = {
      {"driver first, then 4 MiB of comments",
       "rendering_driver=metal\n" + comments,
       {"--rendering-driver", "metal"}},
      {"driver after 4 MiB of comments",
       comments + "rendering_driver=vulkan",
       {"--rendering-driver", "vulkan"}},
      {"a line of MAX_LINE bytes still counts",
       "rendering_driver=" + longest + "metal\n",
       {"--rendering-driver", "metal"}},
      {"a longer line is skipped, the next counts",
       "rendering_driver=metal" + long_line + "\nrendering_driver=d3d12",
       {"--rendering-driver", "d3d12"}},
      {"a long line's bytes are still checked",
       "rendering_driver=metal\n" + long_line + "\xE9" + long_line + "\n",
       {}},
      {"a character split across pieces inside a long line",
       "rendering_driver=metal\n" + long_line + "\u00E9\u20AC" + long_line + "\n",
       {"--rendering-driver", "metal"}},
      {"a long line of wide characters",
       "rendering_driver=metal\n" + wide_line + "\n",
       {"--rendering-driver", "metal"}},
  };
  const test::TempDir temp;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = temp.path() + "/launch.cfg";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << row.text;
    EXPECT_EQ(read_launch_config(path), row.args);
    // Fed in odd small pieces, every line and character is cut somewhere.
    LaunchConfigReader reader;
    for (std::size_t at = 0; at < row.text.size(); at += 7) {
      reader.feed(std::string_view(row.text).substr(at, 7));
    }
    EXPECT_EQ(reader.finish(), row.args);
  }
}

}  // namespace
}  // namespace ombrel
