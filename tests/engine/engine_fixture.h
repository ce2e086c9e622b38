#pragma once
// A data directory in a temporary folder and an update server on 127.0.0.1, wired through the
// environment exactly as a player's launcher would find them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formats/local_state.h"
#include "test_server.h"
#include "test_support.h"

namespace ombrel::test {

class EngineTest : public ::testing::Test {
 public:
  EngineTest();

  // Serves the manifest and every file under "macos/".
  void publish(const Manifest& manifest, const std::vector<ReleaseFile>& files);
  void serve_manifest(const Manifest& manifest);
  void point_at(const std::string& base_url);

  // A request like the window's, with a read time-out short enough for stall tests.
  [[nodiscard]] UpdateRequest request(std::optional<std::string> chosen = std::nullopt) const;
  [[nodiscard]] LauncherState run(std::optional<std::string> chosen = std::nullopt) const {
    return run_once(request(std::move(chosen)));
  }

  [[nodiscard]] std::string game_path(const std::string& relative) const {
    return game_folder + "/" + relative;
  }
  [[nodiscard]] VerifiedCache cache() const { return load_verification_cache(data_dir); }

  TempDir temp;
  std::string data_dir = temp / "data";
  std::string game_folder = data_dir + "/game";
  TestServer server;
  ScopedEnv base_env;
  ScopedEnv data_env;
  // Proxies must not matter; a stray one in the environment would only hide that.
  ScopedEnv no_http_proxy{"http_proxy", std::nullopt};
  ScopedEnv no_https_proxy{"https_proxy", std::nullopt};
  ScopedEnv no_all_proxy{"ALL_PROXY", std::nullopt};
};

}  // namespace ombrel::test
