// The checks that change nothing: verify (the install against the manifest) and audit (the
// server's files against the manifest), against a server on 127.0.0.1.
#include <sys/file.h>

#include "common/file.h"
#include "engine_fixture.h"
#include "studio/release_audit.h"
#include "update/install_verify.h"
#include "update/run_lock.h"

namespace ombrel::test {
namespace {

// The sizes are 20, 200,000 and 7 bytes, 200,027 together. The tests below rely on these numbers
// and on the order of the entries.
const std::vector<ReleaseFile> RELEASE = {
    {"bin/game", "#!/bin/sh\necho game\n", true},
    {"data/world.pak", std::string(200'000, 'w'), false},
    {"readme.txt", "read me", false},
};

using VerifyTest = EngineTest;

// The cache vouches for a file whose size and time it recorded; --full reads it anyway.
TEST_F(VerifyTest, FullHashesWhatTheCacheVouchesFor) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  ASSERT_EQ(run().phase, Phase::Ready);
  // Read before the file is overwritten, because the rewrite gives it a new time.
  const std::uint64_t recorded = cache().at("data/world.pak").modified;
  write_file(game_path("data/world.pak"), std::string(200'000, 'x'));  // same size
  // With the size equal and the recorded time put back, nothing but the bytes tells the file from
  // the installed one. Without this line the cache entry would no longer match.
  set_modified(game_path("data/world.pak"), static_cast<std::int64_t>(recorded));

  const Result<VerifyReport> trusting = verify_install({});
  ASSERT_TRUE(trusting.ok()) << trusting.error();
  // The altered file passes here: all three files are taken from the cache and none is read.
  EXPECT_TRUE(trusting->differences.empty());
  EXPECT_EQ(trusting->from_cache, 3u);
  EXPECT_EQ(trusting->hashed, 0u);

  const Result<VerifyReport> full = verify_install({.full = true});
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_EQ(full->differences.size(), 1u);
  EXPECT_EQ(difference_line(full->differences[0]),
            "wrong digest: data/world.pak (its SHA-256 is not the manifest's)");
  EXPECT_EQ(full->hashed, 3u);
  // The file with the wrong digest counts as hashed too, so the sum covers the whole release.
  EXPECT_EQ(full->hashed_bytes, 200'000u + 7u + 20u);
}

TEST_F(VerifyTest, ChecksAFolderWithoutCreatingTheDataFolder) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  // No update runs in this test, so a data folder found at the end could only come from the check
  // itself.
  const std::string folder = temp / "copy";
  for (const ReleaseFile& f : RELEASE) write_file(folder + "/" + f.path, f.content);
  const Result<VerifyReport> report = verify_install({.install_folder = folder});
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->differences.size(), 1u);  // written without its execute bit
  EXPECT_EQ(difference_line(report->differences[0]), "lacks its execute bit: bin/game");
  EXPECT_FALSE(exists(data_dir));
}

TEST_F(VerifyTest, CannotCheckWhileAnUpdateRunsOrWithoutAFolder) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  ASSERT_EQ(run().phase, Phase::Ready);
  {
    const Result<RunLock> running = lock_data_folder(data_dir);
    ASSERT_TRUE(running.ok());
    const Result<VerifyReport> report = verify_install({});
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "An update is running for this game; verify once it has finished.");
  }
  EXPECT_TRUE(verify_install({}).ok());  // once the run has let go
  {
    // A run from another data folder, holding only this game folder.
    const Result<RunLock> running = lock_game_folder(game_folder, false);
    ASSERT_TRUE(running.ok());
    const Result<VerifyReport> report = verify_install({});
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "An update is running for this game; verify once it has finished.");
  }
  EXPECT_TRUE(verify_install({}).ok());

  const Result<VerifyReport> nowhere = verify_install({.install_folder = temp / "nowhere"});
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), "no game folder at " + temp / "nowhere");
  EXPECT_FALSE(exists(temp / "nowhere"));
}

class AuditTest : public EngineTest {
 protected:
  // The release with a launcher record, its build served at "launcher/OmbrelLauncher".
  Manifest release_with_launcher() const {
    // Only the manifest is made here; a test has to serve the launcher's bytes itself, at the
    // record's path with a leading slash.
    Manifest manifest = make_manifest("2.0", RELEASE);
    manifest.platforms["macos"].launcher =
        LauncherBuild{"0.1.8", "launcher/OmbrelLauncher", sha256_hex(LAUNCHER)};
    return manifest;
  }
  const std::string LAUNCHER = "launcher build 0.1.8";
};

// A finding reduced to comparable fields, so that a test can compare a whole list at once.
struct Seen {
  std::string name;
  AuditProblem problem;
  std::string detail;
  bool operator==(const Seen&) const = default;
};

// Keeps the report's order, so comparing the lists checks the order of the findings as well.
std::vector<Seen> seen(const AuditReport& report) {
  std::vector<Seen> out;
  for (const AuditFinding& f : report.findings) out.push_back({f.name, f.problem, f.detail});
  return out;
}

TEST_F(AuditTest, CorrectServerHasNoFindings) {
  publish(release_with_launcher(), RELEASE);
  server.serve("/launcher/OmbrelLauncher", LAUNCHER);
  std::uint64_t last_progress = 0;
  const Result<AuditReport> report = audit_release(
      server.url(), {}, [&](std::string_view, std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, 200'027u);
        last_progress = done;
      });
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->findings.empty()) << finding_line(report->findings.front());
  EXPECT_TRUE(report->launcher_checked);
  EXPECT_EQ(report->bytes, 200'027u + LAUNCHER.size());
  EXPECT_EQ(last_progress, report->bytes);
  EXPECT_EQ(server.requests("/launcher/OmbrelLauncher"), 1);
  EXPECT_FALSE(exists(data_dir));  // nothing written anywhere
}

// Every address (manifest, signature, files, the launcher build) is under the base it is given:
// the environment's points at a closed port.
TEST_F(AuditTest, AuditsTheServerItIsGivenNotTheEnvironments) {
  publish(release_with_launcher(), RELEASE);
  server.serve("/launcher/OmbrelLauncher", LAUNCHER);
  point_at("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  const Result<AuditReport> report = audit_release(server.url(), {});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->findings.empty()) << finding_line(report->findings.front());
  EXPECT_EQ(report->bytes, 200'027u + LAUNCHER.size());
  EXPECT_NE(report->signature_detail.find(server.url()), std::string::npos)
      << report->signature_detail;
}

TEST_F(AuditTest, ReportsEveryFileThatIsNotServedAsListed) {
  publish(release_with_launcher(), {});
  server.serve("/macos/bin/game", RELEASE[0].content.substr(1));        // one byte short
  server.serve("/macos/data/world.pak", std::string(200'000, 'x'));     // other bytes
  server.serve("/macos/readme.txt", RELEASE[2].content + " and more");  // longer
  server.serve("/launcher/OmbrelLauncher", "launcher build 0.1.9");     // damaged
  const Result<AuditReport> report = audit_release(server.url(), {});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(
      seen(report.value()),
      (std::vector<Seen>{
          {"bin/game", AuditProblem::WrongLength, "19 bytes, expected 20"},
          {"data/world.pak", AuditProblem::Damaged, "200000 bytes, SHA-256 is not the manifest's"},
          {"readme.txt", AuditProblem::WrongLength, "longer than the listed 7 bytes"},
          {"launcher 0.1.8", AuditProblem::Damaged, "20 bytes, SHA-256 is not the manifest's"},
      }));

  server.fail("/macos/data/world.pak", 404);
  const Result<AuditReport> again = audit_release(server.url(), {});
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->findings.size(), 4u);
  EXPECT_EQ(finding_line(again->findings[1]).rfind("missing: data/world.pak (HTTP status 404", 0),
            0u)
      << finding_line(again->findings[1]);
}

// No fixture server: one stopped a moment after it started can miss the stop and never end.
TEST(AuditUnreachable, CannotBeAudited) {
  const Result<AuditReport> report =
      audit_release("http://127.0.0.1:" + std::to_string(closed_port()) + "/", {});
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().rfind("Cannot reach the update server: ", 0), 0u) << report.error();
}

}  // namespace
}  // namespace ombrel::test
