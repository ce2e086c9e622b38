#include "launch/launch_config.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/file.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr std::array<std::string_view, 3> RENDERING_DRIVERS = {"metal", "vulkan", "d3d12"};

std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

// The arguments one line (without its line feed) asks for.
void parse_line(std::string_view line, std::vector<std::string>& args) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = trim_white_space(line.substr(0, equals));
  const std::string_view value = strip_quotes(trim_white_space(line.substr(equals + 1)));
  if (key != "rendering_driver") return;
  for (std::string_view driver : RENDERING_DRIVERS) {
    if (value == driver) {
      args.emplace_back("--rendering-driver");
      args.emplace_back(value);
    }
  }
}

// Where a UTF-8 character that may continue in the next piece begins: the last lead byte among
// the final three bytes, else the end.
std::size_t unfinished_character(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) != 0x80) return byte >= 0xC0 ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace

void LaunchConfigReader::feed(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    piece.remove_prefix(end == std::string_view::npos ? piece.size() : end + 1);
    line_.append(part);
    if (line_.size() > MAX_LINE) {
      // Only its bytes' validity still matters; they are checked as they pass.
      const std::size_t keep = unfinished_character(line_);
      valid_ = valid_ && is_valid_utf8(std::string_view(line_).substr(0, keep));
      line_.erase(0, keep);
      skipping_ = true;
    }
    if (end == std::string_view::npos) return;
    finish_line();
  }
}

void LaunchConfigReader::finish_line() {
  valid_ = valid_ && is_valid_utf8(line_);
  if (!skipping_) parse_line(line_, args_);
  line_.clear();
  skipping_ = false;
}

std::vector<std::string> LaunchConfigReader::finish() {
  finish_line();
  if (!valid_) return {};
  return std::move(args_);
}

std::vector<std::string> parse_launch_config(std::string_view text) {
  LaunchConfigReader reader;
  reader.feed(text);
  return reader.finish();
}

std::vector<std::string> read_launch_config(const std::string& path) {
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) return {};
  LaunchConfigReader reader;
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t got = ::read(opened.value().get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return reader.finish();
}

}  // namespace ombrel
