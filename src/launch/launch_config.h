#pragma once
// launch.cfg: the player's rendering-driver choice, turned into the game's arguments.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// Reads launch.cfg as it arrives, in pieces of any size, keeping at most one line: the file's
// size does not matter.
class LaunchConfigReader {
 public:
  // Longer lines cannot be a setting anyone wrote; they are skipped (their bytes still have to
  // be UTF-8).
  static constexpr std::size_t MAX_LINE = 65536;

  void feed(std::string_view piece);
  // The arguments, in file order; none when the text was not UTF-8.
  [[nodiscard]] std::vector<std::string> finish();

 private:
  void finish_line();

  std::string line_;
  bool skipping_ = false;  // inside a line longer than MAX_LINE
  bool valid_ = true;
  std::vector<std::string> args_;
};

// The game arguments the text of a launch.cfg asks for, in file order; none when it is not
// UTF-8.
[[nodiscard]] std::vector<std::string> parse_launch_config(std::string_view text);

// Reads the file at `path`; a missing, unreadable or non-UTF-8 file gives no arguments.
[[nodiscard]] std::vector<std::string> read_launch_config(const std::string& path);

}  // namespace ombrel
