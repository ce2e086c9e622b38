// Signed releases that cannot be rolled back: with release keys, a run refuses a signed manifest
// older than the newest it accepted for the data folder, an undated one after a dated one, and
// one past its expiry, before anything is touched; and installs only a newer launcher build.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "common/file.h"
#include "crypto/signature.h"
#include "engine_fixture.h"
#include "report/event_log.h"
#include "studio/manifest_renewal.h"
#include "studio/signing_key.h"
#include "text/utc_time.h"
#include "update/release_freshness.h"
#include "update/run_lock.h"

namespace ombrel::test {
namespace {

// Runs the updater against signed manifests with various publication and expiry times and checks
// which are accepted and what is remembered. The fixture makes a key, builds, signs and serves
// manifests, and run_signed makes a run that collects refusal causes and writes the log. A row of
// the first table brings the data folder into a chosen state and leaves the release under test on
// the server; RunOutcome then makes the run that counts. The remaining tests cover a run without
// keys and the version rule for launcher builds.
const std::vector<ReleaseFile> RELEASE = {{"bin/game", "#!/bin/sh\necho game\n", true}};
constexpr std::int64_t DAY = 86'400;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FreshnessTest : public EngineTest {
 public:
  FreshnessTest() {
    const Result<std::string> public_key = create_signing_key_file(temp / "key.pem");
    Result<SigningKey> loaded = SigningKey::load(temp / "key.pem");
    if (!public_key.ok() || !loaded.ok()) {
      ADD_FAILURE() << "cannot make a test key";
      return;
    }
    key_text = public_key.value();
    key.emplace(std::move(loaded).value());
    // Only the release's files are served here. Each test serves its own manifest, since the dates
    // in it are what is being tested.
    for (const ReleaseFile& file : RELEASE) server.serve("/macos/" + file.path, file.content);
  }

  // A release published at `published` (seconds since 1970; none: undated), expiring at
  // `expires` when given, with a launcher record when `launcher_version` is given.
  [[nodiscard]] Manifest release(std::optional<std::int64_t> published,
                                 std::optional<std::int64_t> expires = std::nullopt,
                                 std::optional<std::string> launcher_version = std::nullopt) const {
    Manifest m = make_manifest("2.0", RELEASE);
    if (published) m.published = format_utc_time(*published);
    if (expires) m.expires = format_utc_time(*expires);
    if (launcher_version) {
      // The digest is that of new_launcher, the content the launcher rows serve, so a downloaded
      // build matches its manifest record.
      m.platforms["macos"].launcher =
          LauncherBuild{*launcher_version, "launcher/OmbrelLauncher", sha256_hex(new_launcher)};
    }
    return m;
  }

  void serve_signed_text(const std::string& text) {
    // The signature covers exact bytes, so the served text and the signed text must be the same
    // string. A change to one without the other makes the signature fail.
    server.serve("/manifest.json", text);
    const Result<std::string> signature = key->sign(text);
    server.serve("/manifest.json.sig",
                 signature.ok() ? signature_file_text(signature.value()) : "");
  }
  void serve_signed(const Manifest& m) { serve_signed_text(write_manifest(m)); }

  // A run with the test key (or none), reporting to launcher.log; causes collected.
  LauncherState run_signed(bool with_key = true) {
    UpdateRequest r = request();
    r.release_keys.clear();
    if (with_key) r.release_keys.push_back(key_text);
    // Causes add up over the runs of one test, so RunOutcome can expect exactly one only because
    // the runs inside arrange were accepted.
    r.on_release_refused = [this](const std::string& cause) { causes.push_back(cause); };
    r.launcher_path = launcher;
    const auto log = std::make_shared<EventLog>(data_dir);
    r.events = log;
    // The request is moved away here, so log keeps its own pointer for the flush, which must come
    // before log_text reads the file.
    const LauncherState s = run_once(std::move(r));
    log->flush();
    return s;
  }

  [[nodiscard]] std::string log_text() const {
    return read_file(data_dir + "/launcher.log").value_or("");
  }

  std::string key_text;
  std::optional<SigningKey> key;
  std::vector<std::string> causes;
  std::string launcher = temp / "app/OmbrelLauncher";
  // Says it has started, as a launcher build does.
  std::string new_launcher = "#!/bin/sh\nprintf 'started\\n' >&\"$OMBREL_LAUNCHER_STARTED_FD\"\n";
};

struct Row {
  const char* name;
  // Serves and runs what comes before, then serves the release under test.
  std::function<void(FreshnessTest&)> arrange;
  // Empty: the run reaches Ready. Otherwise the run's message and a text the cause contains.
  std::string refused_with;
  std::string cause;
  // Applies to the run under test only; the runs inside arrange use the key.
  bool with_key = true;
};

// gtest finds this overload through the namespace of Row, so it has to stay in the same namespace
// as the struct.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class FreshnessRows : public FreshnessTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FreshnessRows, RunOutcome) {
  const Row& row = GetParam();
  row.arrange(*this);
  // The snapshots and the cleared counts come after arrange, whose runs may have installed files
  // and remembered a time. In a row without an earlier run there is no remembered file, and a
  // refusal must not create one.
  const auto before = tree(game_folder);
  const std::optional<std::string> remembered = read_file(data_dir + "/accepted_release.json");
  server.reset_counts();

  const LauncherState s = run_signed(row.with_key);
  if (row.refused_with.empty()) {
    EXPECT_EQ(s.phase, Phase::Ready) << s.message;
    // The streamed causes.front() is evaluated only when the check fails, so an empty list is
    // never read.
    EXPECT_TRUE(causes.empty()) << causes.front();
    return;
  }
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, row.refused_with);
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_NE(causes[0].find(row.cause), std::string::npos) << causes[0];
  EXPECT_NE(log_text().find("refused: " + causes[0]), std::string::npos) << log_text();
  // Refused before anything was touched: no file fetched or changed, nothing remembered anew.
  EXPECT_EQ(server.requests("/macos/bin/game"), 0);
  EXPECT_EQ(tree(game_folder), before);
  EXPECT_EQ(read_file(data_dir + "/accepted_release.json"), remembered);
}

// Ten days back, so that T and T + DAY are both in the past. It is computed once, so the served
// dates and the expected texts agree to the second.
const std::int64_t T = now_seconds() - 10 * DAY;  // the newer release's time

INSTANTIATE_TEST_SUITE_P(
    Rows, FreshnessRows,
    ::testing::Values(
        Row{"the_same_signed_release_twice",
            [](FreshnessTest& f) {
              f.serve_signed(f.release(T));
              ASSERT_EQ(f.run_signed().phase, Phase::Ready);
            }},
        Row{"an_older_signed_release_after_a_newer",
            [](FreshnessTest& f) {
              f.serve_signed(f.release(T));
              ASSERT_EQ(f.run_signed().phase, Phase::Ready);
              f.serve_signed(f.release(T - DAY));
            },
            std::string(ROLLBACK_TEXT), "is older than the release of " + format_utc_time(T)},
        // The remembered time moves forward: a time between the two is refused as older.
        Row{"a_release_between_two_accepted_ones",
            [](FreshnessTest& f) {
              f.serve_signed(f.release(T - DAY));
              ASSERT_EQ(f.run_signed().phase, Phase::Ready);
              f.serve_signed(f.release(T));
              ASSERT_EQ(f.run_signed().phase, Phase::Ready);
              f.serve_signed(f.release(T - DAY / 2));
            },
            std::string(ROLLBACK_TEXT), "is older than the release of " + format_utc_time(T)},
        Row{"an_undated_signed_release_after_a_dated_one",
            [](FreshnessTest& f) {
              f.serve_signed(f.release(T));
              ASSERT_EQ(f.run_signed().phase, Phase::Ready);
              f.serve_signed(f.release(std::nullopt));
            },
            std::string(ROLLBACK_TEXT), "an undated release"},
        Row{"an_expired_release",
            [](FreshnessTest& f) { f.serve_signed(f.release(T, now_seconds() - 2 * 3600)); },
            std::string(EXPIRED_TEXT), "expired at"},
        Row{"an_expiry_within_the_hour_of_clock_difference",
            [](FreshnessTest& f) { f.serve_signed(f.release(T, now_seconds() - 1800)); }},
        Row{"a_renewed_release",
            [](FreshnessTest& f) {
              const std::string path = f.temp / "manifest.json";
              ASSERT_TRUE(replace_file(path, write_manifest(f.release(T, T + DAY))).ok());
              ASSERT_TRUE(renew_manifest_file(path, "30", now_seconds(), *f.key).ok());
              f.server.serve("/manifest.json", *read_file(path));
              f.server.serve("/manifest.json.sig", *read_file(path + ".sig"));
            }},
        Row{"a_corrupt_state_file_starts_from_nothing",
            [](FreshnessTest& f) {
              write_file(f.data_dir + "/accepted_release.json", "{\"published\": \"tomorrow\"}\n");
              f.serve_signed(f.release(T - 100 * DAY));
            }},
        Row{"a_malformed_release_time",
            [](FreshnessTest& f) {
              Manifest m = f.release(T);
              m.published = "2026-12-17T10:00:00z";
              f.serve_signed(m);
            },
            "Bad update information: `published` \"2026-12-17T10:00:00z\" is not a UTC time "
            "like 2026-12-17T10:00:00Z",
            "`published`"},
        Row{"a_malformed_expiry_on_a_fresh_install",
            [](FreshnessTest& f) {
              Manifest m = f.release(T);
              m.expires = "2030-02-30T00:00:00Z";
              f.serve_signed(m);
            },
            "Bad update information: `expires` \"2030-02-30T00:00:00Z\" is not a UTC time like "
            "2026-12-17T10:00:00Z",
            "`expires`"},
        Row{"a_correct_release_after_a_far_future_one",
            [](FreshnessTest& f) {
              f.serve_signed(f.release(*parse_utc_time("9999-12-31T23:59:59Z")));
              ASSERT_EQ(f.run_signed().phase, Phase::Ready);
              // Remembered as the clock's time, not as dated.
              const std::optional<std::int64_t> remembered =
                  load_accepted_release_time(f.data_dir, *parse_utc_time("9999-12-31T23:59:59Z"));
              ASSERT_TRUE(remembered.has_value());
              ASSERT_LE(*remembered, now_seconds());
              f.serve_signed(f.release(now_seconds()));
            }},
        Row{"a_far_future_time_remembered_by_an_older_launcher",
            [](FreshnessTest& f) {
              write_file(f.data_dir + "/accepted_release.json",
                         "{\"published\": \"9999-12-31T23:59:59Z\"}\n");
              f.serve_signed(f.release(T));
            }},
        Row{"no_keys_an_older_release_is_accepted",
            [](FreshnessTest& f) {
              f.serve_signed(f.release(T));
              ASSERT_EQ(f.run_signed().phase, Phase::Ready);
              f.serve_signed(f.release(T - DAY, T));
            },
            "", "", false}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

TEST_F(FreshnessTest, AcceptedTimesAreRememberedAndLoggedWithoutKeys) {
  serve_signed(release(T));
  ASSERT_EQ(run_signed().phase, Phase::Ready);
  EXPECT_EQ(load_accepted_release_time(data_dir, now_seconds()), T);
  serve_signed(release(T - DAY));  // refused with keys
  ASSERT_EQ(run_signed(false).phase, Phase::Ready);
  EXPECT_NE(log_text().find("release: published " + format_utc_time(T - DAY) +
                            " (not checked: no release keys)"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(load_accepted_release_time(data_dir, now_seconds()),
            T);  // a run without keys remembers nothing
}

// Remembered only once the build has passed its checks and the run holds the data folder: a
// release that went no further leaves an older one free to install.
TEST_F(FreshnessTest, AReleaseThatGoesNoFurtherIsNotRemembered) {
  Manifest unsafe = release(T);
  unsafe.platforms["macos"].files.push_back(FileEntry{"a/../b", 1, "00", false});
  serve_signed(unsafe);
  const LauncherState refused = run_signed();
  ASSERT_EQ(refused.phase, Phase::Failed);
  EXPECT_EQ(refused.message, "Unsafe path in update: a/../b");
  EXPECT_EQ(load_accepted_release_time(data_dir, now_seconds()), std::nullopt);

  serve_signed(release(T));
  {
    const Result<RunLock> other_run = lock_data_folder(data_dir);
    ASSERT_TRUE(other_run.ok()) << other_run.error();
    const LauncherState busy = run_signed();
    ASSERT_EQ(busy.phase, Phase::Failed);
    EXPECT_EQ(busy.message, ANOTHER_RUN_TEXT);
  }
  EXPECT_EQ(load_accepted_release_time(data_dir, now_seconds()), std::nullopt);

  serve_signed(release(T - DAY));
  const LauncherState older = run_signed();
  EXPECT_EQ(older.phase, Phase::Ready) << older.message;
  EXPECT_TRUE(causes.empty()) << causes.front();
}

struct LauncherRow {
  const char* name;
  std::string version;
  bool installed;
  std::string notice;  // expected notice, empty for none
};

void PrintTo(const LauncherRow& row, std::ostream* out) {
  *out << row.name;
}

class LauncherVersionRows : public FreshnessTest,
                            public ::testing::WithParamInterface<LauncherRow> {};

// With keys, a launcher build installs only when it is newer than the running one.
TEST_P(LauncherVersionRows, InstalledOnlyWhenNewer) {
  const LauncherRow& row = GetParam();
  // Differs from new_launcher in its exit code, so the file on disk does not match the manifest's
  // digest and the version decides whether it is replaced.
  write_file(launcher, "#!/bin/sh\nexit 1\n");
  ::chmod(launcher.c_str(), 0755);
  server.serve("/launcher/OmbrelLauncher", new_launcher);
  serve_signed(release(T, std::nullopt, row.version));
  const LauncherState s = run_signed();
  EXPECT_EQ(server.requests("/launcher/OmbrelLauncher"), row.installed ? 1 : 0);
  // Installing a launcher build ends the run at Restarting. A skipped build, even one with an
  // unreadable version, does not fail the run, which still reaches Ready.
  EXPECT_EQ(s.phase, row.installed ? Phase::Restarting : Phase::Ready) << s.message;
  EXPECT_EQ(s.notice, row.notice);
}

// The running version is 0.1.7. Parts are compared as numbers, so 0.1.10 is newer because 10 is
// above 7, although as text it sorts before 0.1.7.
INSTANTIATE_TEST_SUITE_P(
    Rows, LauncherVersionRows,
    ::testing::Values(LauncherRow{"older", "0.1.6", false, ""},
                      LauncherRow{"equal_written_otherwise", "0.1.7.0", false, ""},
                      LauncherRow{"newer_by_number_not_by_text", "0.1.10", true, ""},
                      LauncherRow{"not_a_release_number", "v0.2.0", false,
                                  "Launcher update skipped: version v0.2.0 is not a release "
                                  "number (digits and dots)"}),
    [](const ::testing::TestParamInfo<LauncherRow>& row) { return std::string(row.param.name); });

TEST(IsNewerVersion, Table) {
  struct Case {
    const char* candidate;
    const char* running;
    // Empty when the candidate is not made of digits separated by single dots, which is kept apart
    // from a valid version that is merely not newer.
    std::optional<bool> newer;
  };
  // The first differing part decides: 0.2 beats 0.1.99 because 2 is above 1, and the 99 has no
  // say. Absent parts count as zero, so 1.0 equals 1.0.0.
  const Case cases[] = {{"0.1.8", "0.1.7", true},        {"0.1.10", "0.1.9", true},
                        {"0.1.7", "0.1.7", false},       {"1.0", "1.0.0", false},
                        {"0.2", "0.1.99", true},         {"0.1.6", "0.1.7", false},
                        {"v1.0", "0.1.7", std::nullopt}, {"1..2", "0.1.7", std::nullopt},
                        {"", "0.1.7", std::nullopt},     {"1.0-beta", "0.1.7", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer) << c.candidate;
  }
}

}  // namespace
}  // namespace ombrel::test
