// ombrel-cli update: the engine's run without a window, as release managers and scripts use it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_process.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class CliUpdate : public ::testing::Test {
 protected:
  ProcessResult update(const std::string& base, std::vector<std::string> extra = {}) {
    RunOptions options;
    options.args = {"update"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env["OMBREL_LAUNCHER_BASE"] = base;
    options.env["OMBREL_LAUNCHER_DATA"] = data;
    return run_program(OMBREL_CLI_BIN, options);
  }

  TempDir dir;
  std::string data = dir / "data";
  std::vector<ReleaseFile> files = {
      {"bin/ombrel-game", "#!/bin/sh\necho game\n", true},
      {"maps/Old Town.map", std::string(70000, 'm'), false},
  };
};

TEST_F(CliUpdate, InstallsTheReleaseAndEndsWithReady) {
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  const ProcessResult run = update(server.base_url());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(last_line(run.out), "Ready: " + data + "/game/bin/ombrel-game");
  EXPECT_NE(run.err.find("Ombrel Online 0.3.0 is ready."), std::string::npos) << run.err;
  EXPECT_EQ(read_file(data + "/game/maps/Old Town.map"), files[1].content);
  EXPECT_TRUE(std::filesystem::exists(data + "/verified.json"));
}

TEST_F(CliUpdate, InstallOptionRecordsTheFolder) {
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", files), files);
  ASSERT_TRUE(server.listening());
  const std::string folder = dir / "Games/Ombrel";
  const ProcessResult run = update(server.base_url(), {"--install", folder});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(last_line(run.out), "Ready: " + folder + "/bin/ombrel-game");
  EXPECT_EQ(read_file(data + "/install.json"), "{\n  \"game_dir\": \"" + folder + "\"\n}");
}

TEST_F(CliUpdate, UnreachableServerEndsWithFailed) {
  const ProcessResult run = update("http://127.0.0.1:9/");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(last_line(run.out).rfind("Failed: Cannot reach the update server: ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace ombrel::e2e
