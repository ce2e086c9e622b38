#include "engine_fixture.h"

#include <csignal>

namespace ombrel::test {

EngineTest::EngineTest()
    : base_env("OMBREL_LAUNCHER_BASE", server.url()), data_env("OMBREL_LAUNCHER_DATA", data_dir) {
  std::signal(SIGPIPE, SIG_IGN);  // as the programs do: a closed peer fails one request only
}

void EngineTest::serve_manifest(const Manifest& manifest) {
  server.serve("/manifest.json", write_manifest(manifest), "application/json");
}

void EngineTest::publish(const Manifest& manifest, const std::vector<ReleaseFile>& files) {
  serve_manifest(manifest);
  for (const ReleaseFile& file : files) server.serve("/macos/" + file.path, file.content);
}

void EngineTest::point_at(const std::string& base_url) {
  ::setenv("OMBREL_LAUNCHER_BASE", base_url.c_str(), 1);
}

UpdateRequest EngineTest::request(std::optional<std::string> chosen) const {
  UpdateRequest r{make_state(initial_state()), std::move(chosen), false, false};
  r.http.read_timeout = std::chrono::milliseconds(1000);
  // Keys are a setting each test chooses, whatever keys this build was configured with.
  r.release_keys.clear();
  return r;
}

}  // namespace ombrel::test
