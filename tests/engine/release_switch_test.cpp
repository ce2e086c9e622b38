// A release going live while players update: with a store, the next release's files arrive
// beside the live ones and the manifest alone switches; served by path, a file replaced under a
// running download makes the run start over once with the new manifest, and only when the
// manifest has changed.
#include <atomic>
#include <memory>

#include "engine_fixture.h"
#include "support/random_bytes.h"

namespace ombrel::test {
namespace {

class ReleaseSwitch : public EngineTest {
 protected:
  const std::vector<ReleaseFile> v1 = {
      {"bin/game", "#!/bin/sh\necho game 1\n", true},
      {"data/world.pak", pseudo_random_bytes(11, 200'000)},
  };
  const std::vector<ReleaseFile> v2 = {
      {"bin/game", "#!/bin/sh\necho game 2\n", true},
      {"data/world.pak", pseudo_random_bytes(12, 200'000)},
      {"data/new.pak", "arrived with 2.0"},
  };

  static Manifest stored(Manifest manifest) {
    manifest.platforms["macos"].store = "files/";
    return manifest;
  }
  void serve_stored(const std::vector<ReleaseFile>& files) {
    for (const ReleaseFile& file : files)
      server.serve("/files/" + sha256_hex(file.content), file.content);
  }
  void expect_installed(const std::vector<ReleaseFile>& files) {
    for (const ReleaseFile& file : files) {
      EXPECT_EQ(described_file(game_path(file.path)), describe_content(file.content)) << file.path;
    }
  }
};

TEST_F(ReleaseSwitch, StoredReleaseStaysWholeWhileTheNextOneArrives) {
  serve_manifest(stored(make_manifest("1.0", v1)));
  serve_stored(v1);
  // Part of the upload of 2.0: its new files, one cut short, and no manifest yet.
  server.serve("/files/" + sha256_hex(v2[0].content), v2[0].content);
  server.serve("/files/" + sha256_hex(v2[1].content), v2[1].content.substr(0, 1000));
  const LauncherState during = run();
  EXPECT_EQ(during.phase, Phase::Ready) << during.message;
  EXPECT_EQ(during.game_version, "1.0");
  expect_installed(v1);
  EXPECT_EQ(server.requests("/macos/data/world.pak"), 0);  // nothing by path

  serve_stored(v2);
  serve_manifest(stored(make_manifest("2.0", v2)));
  const LauncherState after = run();
  EXPECT_EQ(after.phase, Phase::Ready) << after.message;
  EXPECT_EQ(after.game_version, "2.0");
  expect_installed(v2);
}

// Served by path: the studio replaces files, then the manifest, while a run downloads.
struct SwitchRow {
  const char* name;
  bool manifest_switches;      // the manifest is 2.0 once a file of 2.0 has been served
  bool manifest_keeps_moving;  // a different manifest at every request
  Phase phase;
  const char* version;
  int manifest_requests;
};

void PrintTo(const SwitchRow& row, std::ostream* out) {
  *out << row.name;
}

class ReleaseSwitchByPath : public ReleaseSwitch,
                            public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(ReleaseSwitchByPath, StartsOverOnceOnlyWhenTheManifestChanged) {
  const SwitchRow& row = GetParam();
  const std::string manifest_1 = write_manifest(make_manifest("1.0", v1));
  const std::string manifest_2 = write_manifest(make_manifest("2.0", v2));
  // Shared with the server's threads, which may still answer after the run has ended.
  const auto replaced = std::make_shared<std::atomic<bool>>(false);
  const auto manifests = std::make_shared<std::atomic<int>>(0);
  server.handle("/manifest.json", [=, &row](httplib::Response& response) {
    const int n = manifests->fetch_add(1);
    std::string body = *replaced && row.manifest_switches ? manifest_2 : manifest_1;
    if (row.manifest_keeps_moving) body += std::string(static_cast<std::size_t>(n), ' ');
    response.set_content(body, "application/json");
  });
  // Every file is 2.0's already: the studio's upload got there before the run's requests.
  for (const ReleaseFile& file : v2) {
    server.handle("/macos/" + file.path,
                  [replaced, content = file.content](httplib::Response& response) {
                    *replaced = true;
                    response.set_content(content, "application/octet-stream");
                  });
  }
  const LauncherState state = run();
  EXPECT_EQ(state.phase, row.phase) << state.message;
  EXPECT_EQ(state.game_version, row.version);
  EXPECT_EQ(manifests->load(), row.manifest_requests);
  if (row.phase == Phase::Ready) {
    expect_installed(v2);
  } else {
    EXPECT_NE(state.message.find("is damaged (checksum mismatch)"), std::string::npos)
        << state.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReleaseSwitchByPath,
    ::testing::Values(
        // Read 1.0, found world.pak changed, asked again: 2.0, and the run ends on it.
        SwitchRow{"ManifestSwitched", true, false, Phase::Ready, "2.0", 3},
        // The same manifest: a damaged file on the server is not a release changing.
        SwitchRow{"ManifestUnchanged", false, false, Phase::Failed, "1.0", 2},
        // Starting over happens once: a second failure ends the run without another look.
        SwitchRow{"ManifestKeepsChanging", false, true, Phase::Failed, "1.0", 3}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ombrel::test
