// Repair and the checks that must agree with a run: a full update mends a file changed behind
// the verification cache; verify counts each file once and refuses what a run with the same keys
// refuses, with the run's sentence; launcher.log tells why a signature was refused and which
// execute bits were given back.
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "crypto/signature.h"
#include "crypto/signing_key.h"
#include "engine_fixture.h"
#include "report/event_log.h"
#include "text/utc_time.h"
#include "update/install_verify.h"
#include "update/release_freshness.h"
#include "update/signed_manifest.h"

namespace ombrel::test {
namespace {

const std::vector<ReleaseFile> RELEASE = {
    {"bin/game", "#!/bin/sh\necho game\n", true},
    {"data/world.pak", std::string(100'000, 'w'), false},
    {"readme.txt", "read me", false},
};

class RepairTest : public EngineTest {
 public:
  RepairTest() { publish(make_manifest("1.0", RELEASE), RELEASE); }

  // Other bytes of the same size, with the time the cache recorded: only reading tells.
  void change_behind_the_cache(const std::string& path) {
    const std::uint64_t recorded = cache().at(path).modified;
    std::string content = *read_file(game_path(path));
    content[content.size() / 2] ^= 1;
    write_file(game_path(path), content);
    set_modified(game_path(path), static_cast<std::int64_t>(recorded));
  }

  LauncherState run_logged(UpdateRequest r) {
    const auto log = std::make_shared<EventLog>(data_dir);
    r.events = log;
    const LauncherState s = run_once(std::move(r));
    log->flush();
    return s;
  }
  [[nodiscard]] std::string log_text() const {
    return read_file(data_dir + "/launcher.log").value_or("");
  }
};

TEST_F(RepairTest, FullUpdateMendsAFileChangedBehindTheCache) {
  ASSERT_EQ(run().phase, Phase::Ready);
  change_behind_the_cache("data/world.pak");

  // The cache vouches for it: a plain run and a plain verify see nothing.
  server.reset_counts();
  ASSERT_EQ(run().phase, Phase::Ready);
  EXPECT_EQ(server.requests("/macos/data/world.pak"), 0);
  EXPECT_NE(read_file(game_path("data/world.pak")), RELEASE[1].content);

  const Result<VerifyReport> found = verify_install({.full = true});
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->differences.size(), 1u);
  EXPECT_EQ(found->differences[0].path, "data/world.pak");

  UpdateRequest full = request();
  full.full_check = true;
  const LauncherState s = run_once(full);
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(server.requests("/macos/data/world.pak"), 1);
  EXPECT_EQ(server.requests("/macos/readme.txt"), 0);  // read, found correct, not fetched
  EXPECT_EQ(read_file(game_path("data/world.pak")), RELEASE[1].content);

  const Result<VerifyReport> after = verify_install({.full = true});
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after->differences.empty());
  EXPECT_EQ(after->correct_hashed, RELEASE.size());
}

// Each file is counted once: correct from the cache, correct by its digest, or a difference;
// a correct file without its execute bit is a difference, not also a correct one.
TEST_F(RepairTest, VerifyCountsAddUp) {
  ASSERT_EQ(run().phase, Phase::Ready);
  ASSERT_EQ(::chmod(game_path("bin/game").c_str(), 0644), 0);   // vouched for, lacks its bit
  set_modified(game_path("readme.txt"), 1'000'000'000);         // read again, correct
  ASSERT_EQ(::remove(game_path("data/world.pak").c_str()), 0);  // missing

  const Result<VerifyReport> report = verify_install({});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->files, 3u);
  EXPECT_EQ(report->from_cache, 0u);
  EXPECT_EQ(report->correct_hashed, 1u);
  EXPECT_EQ(report->hashed, 1u);
  ASSERT_EQ(report->differences.size(), 2u);
  EXPECT_EQ(report->from_cache + report->correct_hashed + report->differences.size(),
            report->files);
}

TEST_F(RepairTest, RestoredExecuteBitIsLogged) {
  ASSERT_EQ(run().phase, Phase::Ready);
  ASSERT_EQ(::chmod(game_path("bin/game").c_str(), 0644), 0);
  EXPECT_EQ(run_logged(request()).phase, Phase::Ready);
  EXPECT_NE(log_text().find(" repair: bin/game: execute bits given back\n"), std::string::npos)
      << log_text();
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t DAY = 86'400;

// A run and verify with the same key against the same signed server.
class SignedChecks : public RepairTest {
 public:
  SignedChecks() {
    const Result<std::string> public_key = create_signing_key_file(temp / "key.pem");
    Result<SigningKey> loaded = SigningKey::load(temp / "key.pem");
    if (!public_key.ok() || !loaded.ok()) {
      ADD_FAILURE() << "cannot make a test key";
      return;
    }
    key_text = public_key.value();
    key.emplace(std::move(loaded).value());
  }

  void serve_signed(const Manifest& m, const SigningKey& by) {
    const std::string text = write_manifest(m);
    server.serve("/manifest.json", text);
    const Result<std::string> signature = by.sign(text);
    server.serve("/manifest.json.sig",
                 signature.ok() ? signature_file_text(signature.value()) : "");
  }
  [[nodiscard]] Manifest dated(std::int64_t published,
                               std::optional<std::int64_t> expires = std::nullopt) const {
    Manifest m = make_manifest("1.0", RELEASE);
    m.published = format_utc_time(published);
    if (expires) m.expires = format_utc_time(*expires);
    return m;
  }

  [[nodiscard]] UpdateRequest signed_request() {
    UpdateRequest r = request();
    r.release_keys = {key_text};
    r.on_signature_refused = [this](const std::string& cause) { run_causes.push_back(cause); };
    r.on_release_refused = [this](const std::string& cause) { run_causes.push_back(cause); };
    return r;
  }
  [[nodiscard]] VerifyOptions signed_verify() {
    VerifyOptions options;
    options.trust.release_keys = {key_text};
    options.trust.on_refused = [this](const std::string& c) { verify_causes.push_back(c); };
    options.on_release_refused = [this](const std::string& c) { verify_causes.push_back(c); };
    return options;
  }

  std::string key_text;
  std::optional<SigningKey> key;
  std::vector<std::string> run_causes;
  std::vector<std::string> verify_causes;
};

struct RefusalRow {
  const char* name;
  std::function<void(SignedChecks&)> serve;  // after a release of T was installed
  std::string sentence;
  std::string cause;  // a text the cause contains
  bool signature = false;
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
  *out << row.name;
}

class RefusalRows : public SignedChecks, public ::testing::WithParamInterface<RefusalRow> {};

const std::int64_t T = now_seconds() - 10 * DAY;

TEST_P(RefusalRows, VerifyRefusesWhatTheRunRefuses) {
  const RefusalRow& row = GetParam();
  serve_signed(dated(T), *key);
  ASSERT_EQ(run_once(signed_request()).phase, Phase::Ready);
  row.serve(*this);

  const LauncherState s = run_logged(signed_request());
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, row.sentence);
  ASSERT_EQ(run_causes.size(), 1u);
  EXPECT_NE(run_causes[0].find(row.cause), std::string::npos) << run_causes[0];
  if (row.signature) {
    EXPECT_NE(log_text().find(" signature refused: " + run_causes[0] + "\n"), std::string::npos)
        << log_text();
  }

  const Result<VerifyReport> verified = verify_install(signed_verify());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), row.sentence);
  EXPECT_EQ(verify_causes, run_causes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalRows,
    ::testing::Values(
        RefusalRow{"expired", [](SignedChecks& f) { f.serve_signed(f.dated(T, T + DAY), *f.key); },
                   std::string(EXPIRED_TEXT), "expired at"},
        RefusalRow{"older_than_accepted",
                   [](SignedChecks& f) { f.serve_signed(f.dated(T - DAY), *f.key); },
                   std::string(ROLLBACK_TEXT), "is older than the release of"},
        RefusalRow{"no_key_matches",
                   [](SignedChecks& f) {
                     ASSERT_TRUE(create_signing_key_file(f.temp / "other.pem").ok());
                     const Result<SigningKey> other = SigningKey::load(f.temp / "other.pem");
                     ASSERT_TRUE(other.ok());
                     f.serve_signed(f.dated(T + DAY), other.value());
                   },
                   std::string(UNSIGNED_RELEASE_TEXT), "no key matches", true},
        RefusalRow{"missing_signature",
                   [](SignedChecks& f) { f.server.fail("/manifest.json.sig", 404); },
                   std::string(UNSIGNED_RELEASE_TEXT), "missing signature", true}),
    [](const ::testing::TestParamInfo<RefusalRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ombrel::test
