// ombrel-cli keygen, publish --sign, sign and update --public-key: a studio's key from its
// making to a release that the engine accepts only with the matching key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/signature.h"
#include "launcher_process.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

constexpr const char* REFUSED_LINE =
    "Failed: The update information is not signed by the publisher; try again later.\n";

class SigningCli : public ::testing::Test {
 protected:
  ProcessResult cli(std::vector<std::string> args, const std::string& base = {},
                    const std::string& data = {}) {
    RunOptions options;
    options.args = std::move(args);
    if (!base.empty()) options.env["OMBREL_LAUNCHER_BASE"] = base;
    if (!data.empty()) options.env["OMBREL_LAUNCHER_DATA"] = data;
    return run_program(OMBREL_CLI_BIN, options);
  }

  // The public key that keygen printed, after checking how it printed it.
  std::string keygen(const std::string& path) {
    const ProcessResult made = cli({"keygen", "--out", path});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out.size(), 45u) << made.out;  // one line: 44 characters of base64
    std::string key = made.out.substr(0, made.out.find('\n'));
    EXPECT_TRUE(decode_public_key(key).ok()) << key;
    return key;
  }

  void expect_signed(const std::string& public_key) {
    const Result<std::string> signature = parse_signature_file(read_file(manifest + ".sig"));
    ASSERT_TRUE(signature.ok()) << signature.error();
    EXPECT_TRUE(verify_signature(read_file(manifest), signature.value(), {public_key}).ok());
  }

  void SetUp() override {
    std::filesystem::create_directories(release + "/macos/bin");
    std::ofstream(release + "/macos/bin/game") << "#!/bin/sh\necho game\n";
    std::filesystem::permissions(release + "/macos/bin/game", std::filesystem::perms::owner_all);
  }

  test::TempDir dir;
  std::string release = dir / "release";
  std::string manifest = release + "/manifest.json";
};

TEST_F(SigningCli, KeygenWritesAPrivateFileAndNeverReplacesIt) {
  const std::string key_file = dir / "studio.pem";
  keygen(key_file);
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string first = read_file(key_file);
  EXPECT_EQ(first.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  const ProcessResult again = cli({"keygen", "--out", key_file});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(key_file), first);
}

TEST_F(SigningCli, SignedReleaseInstallsOnlyWithItsKey) {
  const std::string key = keygen(dir / "studio.pem");
  const std::string other_key = keygen(dir / "other.pem");
  const ProcessResult published =
      cli({"publish", release + "/macos", "--version", "3.0.0", "--launch", "bin/game", "--out",
           manifest, "--sign", dir / "studio.pem"});
  ASSERT_EQ(published.exit_code, 0) << published.err;
  expect_signed(key);

  // Edited after signing: refused until signed again.
  std::ofstream(manifest, std::ios::app) << "\n";
  FolderServer server(release);
  const ProcessResult edited = cli({"update", "--public-key", key}, server.base_url(), dir / "a");
  EXPECT_EQ(edited.exit_code, 1);
  EXPECT_EQ(edited.out, REFUSED_LINE);
  EXPECT_NE(edited.err.find("no key matches"), std::string::npos) << edited.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "a/game"));

  const ProcessResult resigned = cli({"sign", manifest, "--key", dir / "studio.pem"});
  ASSERT_EQ(resigned.exit_code, 0) << resigned.err;
  expect_signed(key);

  const ProcessResult foreign =
      cli({"update", "--public-key", other_key}, server.base_url(), dir / "b");
  EXPECT_EQ(foreign.out, REFUSED_LINE);
  EXPECT_FALSE(std::filesystem::exists(dir / "b/game"));

  const ProcessResult accepted =
      cli({"update", "--public-key", other_key, "--public-key", key}, server.base_url(), dir / "c");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_EQ(accepted.out, "Ready: " + dir / "c/game/bin/game" + "\n");

  // The release checks read the same signature: a foreign key cannot check, the right one can.
  for (const char* command : {"verify", "audit"}) {
    SCOPED_TRACE(command);
    const ProcessResult refused =
        cli({command, "--public-key", other_key}, server.base_url(), dir / "c");
    EXPECT_EQ(refused.exit_code, 2) << refused.out;
    EXPECT_NE(refused.err.find("signature was refused: no key matches"), std::string::npos)
        << refused.err;
    const ProcessResult checked = cli({command, "--public-key", key}, server.base_url(), dir / "c");
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  }
}

// A far-future release time is signed only when asked for; renew signs only with the release's
// own key, or one named as accepted by the launchers.
TEST_F(SigningCli, FutureTimesAndForeignRenewalsNeedToBeAskedFor) {
  const std::string key = keygen(dir / "studio.pem");
  const std::string new_key = keygen(dir / "new.pem");
  const std::vector<std::string> publish = {"publish",     release + "/macos",
                                            "--version",   "3.0.0",
                                            "--launch",    "bin/game",
                                            "--out",       manifest,
                                            "--published", "9999-12-31T00:00:00Z"};
  const ProcessResult refused = cli(publish);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Give --allow-future-release-time if it is meant"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(manifest));
  std::vector<std::string> allowed = publish;
  allowed.push_back("--allow-future-release-time");
  ASSERT_EQ(cli(allowed).exit_code, 0);

  const ProcessResult unsigned_future = cli({"sign", manifest, "--key", dir / "studio.pem"});
  EXPECT_EQ(unsigned_future.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(manifest + ".sig"));
  ASSERT_EQ(
      cli({"sign", manifest, "--key", dir / "studio.pem", "--allow-future-release-time"}).exit_code,
      0);
  expect_signed(key);

  const std::vector<std::string> renew = {"renew",
                                          manifest,
                                          "--expires",
                                          "30",
                                          "--key",
                                          dir / "new.pem",
                                          "--allow-future-release-time"};
  const ProcessResult foreign = cli(renew);
  EXPECT_EQ(foreign.exit_code, 1);
  EXPECT_NE(foreign.err.find("was not made with this key"), std::string::npos) << foreign.err;
  expect_signed(key);
  std::vector<std::string> across = renew;
  across.insert(across.end(), {"--public-key", key, "--public-key", new_key});
  const ProcessResult renewed = cli(across);
  ASSERT_EQ(renewed.exit_code, 0) << renewed.err;
  expect_signed(new_key);
  EXPECT_NE(read_file(manifest).find("\"expires\": \""), std::string::npos);
}

TEST_F(SigningCli, PublishIntoAMissingFolderNamesIt) {
  const ProcessResult run = cli({"publish", release + "/macos", "--version", "3.0.0", "--launch",
                                 "bin/game", "--out", dir / "nowhere/manifest.json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "publish: cannot write " + dir / "nowhere/manifest.json" + ": the folder " +
                         dir / "nowhere" + " does not exist\n");
}

TEST_F(SigningCli, UnusablePublicKeyIsAUsageError) {
  const ProcessResult run = cli({"update", "--public-key", "c2hvcnQ="});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("5 bytes, an Ed25519 public key has 32"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ombrel::e2e
