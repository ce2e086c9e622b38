// Release times as manifests state them, and what publish and audit make of them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "formats/manifest.h"
#include "release/release_time_check.h"
#include "studio/release_times.h"
#include "text/utc_time.h"
#include "update/release_freshness.h"

namespace ombrel {
namespace {

TEST(UtcTime, ParsesOnlyTheOneForm) {
  const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-17T10:00:00Z", 1'797'501'600},  // date -u -d 2026-12-17T10:00:00Z +%s
      {"2024-02-29T23:59:59Z", 1'709'251'199},  // a leap day
      {"2023-02-29T00:00:00Z", std::nullopt},   // not one
      {"2026-12-17T10:00:00+00:00", std::nullopt},
      {"2026-12-17T10:00:00z", std::nullopt},
      {"2026-12-17T23:59:60Z", std::nullopt},
      {"2026-12-17 10:00:00Z", std::nullopt},
      {"2026-12-17T10:00:00.5Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-17T24:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"２026-12-17T10:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : rows) EXPECT_EQ(parse_utc_time(text), seconds) << text;
  for (const std::int64_t seconds : {0LL, 951'782'400LL, 1'797'501'600LL, 253'402'300'799LL}) {
    EXPECT_EQ(parse_utc_time(format_utc_time(seconds)), seconds);
  }
}

TEST(ReleaseTimes, PublishSetsTheTimeAndAnExpiryFromIt) {
  Manifest m;
  ASSERT_TRUE(set_release_times(m, std::nullopt, std::nullopt, 1'797'501'600).ok());
  EXPECT_EQ(m.published, "2026-12-17T10:00:00Z");
  EXPECT_EQ(m.expires, std::nullopt);
  ASSERT_TRUE(set_release_times(m, "2026-01-01T00:00:00Z", "30", 1'797'501'600).ok());
  EXPECT_EQ(m.published, "2026-01-01T00:00:00Z");
  EXPECT_EQ(m.expires, "2026-01-31T00:00:00Z");

  const std::pair<std::optional<std::string>, std::optional<std::string>> refused[] = {
      {"yesterday", std::nullopt}, {std::nullopt, "0"},   {std::nullopt, "-1"},
      {std::nullopt, "3651"},      {std::nullopt, "1e3"}, {std::nullopt, ""},
  };
  for (const auto& [published, days] : refused) {
    Manifest other;
    EXPECT_FALSE(set_release_times(other, published, days, 0).ok())
        << published.value_or("") << " " << days.value_or("");
  }
}

TEST(ReleaseTimes, WrittenAndReadBackByTheManifestFormat) {
  Manifest m;
  m.version = "1.0";
  m.published = "2026-12-17T10:00:00Z";
  m.expires = "2027-01-16T10:00:00Z";
  const std::string text = write_manifest(m);
  MemorySource source(text);
  const Result<Manifest> read = read_manifest(source);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), m);
}

// One reading of release times everywhere: what the launcher refuses, the studio's commands
// refuse too, and each names the member.
TEST(ReleaseTimes, EveryMalformedTimeIsRefusedByEveryReader) {
  const std::int64_t now = 1'797'501'600;  // 2026-12-17T10:00:00Z
  const char* const rows[] = {
      "2026-12-17T10:00:00z",  "2026-12-17t10:00:00Z",      "2026-12-17T23:59:60Z",
      "2026-02-30T10:00:00Z",  "2026-12-17T10:00:00+00:00", "2026-12-17T10:00:00.0Z",
      "1969-12-31T23:59:59Z",  "2026-12-17T10:00Z",         " 2026-12-17T10:00:00Z",
      "+2026-12-17T10:00:00Z",
  };
  for (const char* text : rows) {
    for (const char* member : {"published", "expires"}) {
      SCOPED_TRACE(std::string(member) + " " + text);
      Manifest m;
      m.published = "2026-12-01T00:00:00Z";
      m.expires = "2027-01-01T00:00:00Z";
      (std::string(member) == "published" ? m.published : m.expires) = text;
      const std::string problem =
          fmt::format("`{}` \"{}\" is not a UTC time like 2026-12-17T10:00:00Z", member, text);

      const std::optional<FreshnessRefusal> refused = judge_freshness(m, now - 1000, now);
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->message, "Bad update information: " + problem);
      EXPECT_EQ(refused->cause, problem);

      const Status signing = check_times_for_signing(m.published, m.expires, now, true);
      EXPECT_EQ(signing.error(), problem + ": launchers with release keys would refuse it");

      const std::optional<ReleaseTimeNotice> audited =
          release_time_notice(m.published, m.expires, now);
      ASSERT_TRUE(audited.has_value());
      EXPECT_EQ(audited->label, "bad release time");
      EXPECT_EQ(audited->text, problem + ": launchers with release keys refuse this release");
      EXPECT_TRUE(audited->problem);
    }
    Manifest published;
    EXPECT_FALSE(set_release_times(published, std::string(text), std::nullopt, now, true).ok())
        << text;
  }
}

// A release time far ahead of the clock is a typo or a wrong clock: publish and sign refuse it
// unless told, audit fails it, and a launcher that accepts it remembers it as "now".
TEST(ReleaseTimes, AReleaseTimeBeyondTheClock) {
  const std::int64_t now = 1'797'501'600;  // 2026-12-17T10:00:00Z
  struct Row {
    const char* name;
    const char* published;
    bool beyond;
  };
  const Row rows[] = {
      {"within_the_hour", "2026-12-17T11:00:00Z", false},
      {"a_second_past_the_hour", "2026-12-17T11:00:01Z", true},
      {"the_last_day_of_the_form", "9999-12-31T23:59:59Z", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<std::string> published = row.published;
    Manifest m;
    EXPECT_EQ(set_release_times(m, published, std::nullopt, now).ok(), !row.beyond);
    EXPECT_TRUE(set_release_times(m, published, std::nullopt, now, true).ok());
    EXPECT_EQ(m.published, published);
    EXPECT_EQ(check_times_for_signing(published, std::nullopt, now, false).ok(), !row.beyond);
    EXPECT_TRUE(check_times_for_signing(published, std::nullopt, now, true).ok());
    const std::optional<ReleaseTimeNotice> audited =
        release_time_notice(published, std::nullopt, now);
    EXPECT_EQ(audited.has_value() && audited->problem, row.beyond);
    if (audited) {
      EXPECT_EQ(audited->label, "future release time");
    }

    // Accepted, but never remembered later than the clock.
    EXPECT_EQ(judge_freshness(m, now - 1000, now), std::nullopt);
    EXPECT_EQ(time_to_remember(*parse_utc_time(row.published), now), now);
  }
  EXPECT_EQ(time_to_remember(now - 5, now), now - 5);
}

TEST(ReleaseTimes, AuditNoticesAnExpiryWithinAWeekAndOneThatPassed) {
  const std::int64_t now = 1'797'501'600;  // 2026-12-17T10:00:00Z
  const std::optional<std::string> published = "2026-12-01T00:00:00Z";
  EXPECT_EQ(release_time_notice(published, std::nullopt, now), std::nullopt);
  EXPECT_EQ(release_time_notice(published, "2026-12-25T10:00:00Z", now), std::nullopt);
  const auto soon = release_time_notice(published, "2026-12-20T10:00:00Z", now);
  ASSERT_TRUE(soon.has_value());
  EXPECT_EQ(soon->label, "warning");
  EXPECT_FALSE(soon->problem);
  const auto passed = release_time_notice(std::nullopt, "2026-12-17T09:59:59Z", now);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->label, "expired");
  EXPECT_TRUE(passed->problem);
}

// One rule for an expiry: audit fails a release from the second its expiry has passed, while
// launchers, which allow for clocks an hour apart, refuse it only after that hour; until then
// audit names the moment they will.
TEST(ReleaseTimes, TheLauncherAndAuditJudgeAnExpiryByOneRule) {
  const std::int64_t expires = 1'797'501'600;  // 2026-12-17T10:00:00Z
  const std::string expiry = "2026-12-17T10:00:00Z";
  const std::string renew = "; renew it with 'ombrel-cli renew'";
  const std::string soon = "expires at " + expiry +
                           ", in less than a week: renew it with 'ombrel-cli renew' before then";
  const std::string after_the_hour = "expired at " + expiry +
                                     ": launchers with release keys refuse this release after "
                                     "2026-12-17T11:00:00Z" +
                                     renew;
  const std::string refused =
      "expired at " + expiry + ": launchers with release keys refuse this release" + renew;
  const struct {
    const char* name;
    std::int64_t now;
    Expiry expiry;
    const char* label;
    std::string text;
  } rows[] = {
      {"a second before", expires - 1, Expiry::Ahead, "warning", soon},
      {"at the expiry", expires, Expiry::Ahead, "warning", soon},
      {"a second after", expires + 1, Expiry::Passed, "expired", after_the_hour},
      {"the hour's last second", expires + 3600, Expiry::Passed, "expired", after_the_hour},
      {"a second beyond the hour", expires + 3601, Expiry::Refused, "expired", refused},
      {"a year later", expires + 365 * 86'400, Expiry::Refused, "expired", refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(judge_expiry(expires, row.now), row.expiry);

    Manifest m;
    m.published = "2026-12-01T00:00:00Z";
    m.expires = expiry;
    const std::optional<FreshnessRefusal> judged = judge_freshness(m, std::nullopt, row.now);
    EXPECT_EQ(judged.has_value(), row.expiry == Expiry::Refused);
    if (judged) {
      EXPECT_EQ(judged->message, EXPIRED_TEXT);
    }

    const std::optional<ReleaseTimeNotice> audited =
        release_time_notice(m.published, m.expires, row.now);
    ASSERT_TRUE(audited.has_value());
    EXPECT_EQ(audited->label, row.label);
    EXPECT_EQ(audited->text, row.text);
    EXPECT_EQ(audited->problem, row.expiry != Expiry::Ahead);
  }
}

}  // namespace
}  // namespace ombrel
