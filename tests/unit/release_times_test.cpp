// Release times as manifests state them, and what publish and audit make of them.
#include <gtest/gtest.h>

#include "formats/manifest.h"
#include "studio/release_times.h"
#include "text/utc_time.h"

namespace ombrel {
namespace {

TEST(UtcTime, ParsesOnlyTheOneForm) {
  const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-17T10:00:00Z", 1'797'501'600},  // date -u -d 2026-12-17T10:00:00Z +%s
      {"2024-02-29T23:59:59Z", 1'709'251'199},  // a leap day
      {"2023-02-29T00:00:00Z", std::nullopt},   // not one
      {"2026-12-17T10:00:00+00:00", std::nullopt},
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

TEST(ReleaseTimes, AuditNoticesAnExpiryWithinAWeekAndOneThatPassed) {
  const std::int64_t now = 1'797'501'600;  // 2026-12-17T10:00:00Z
  EXPECT_EQ(expiry_notice(std::nullopt, now), std::nullopt);
  EXPECT_EQ(expiry_notice("2026-12-25T10:00:00Z", now), std::nullopt);
  const auto soon = expiry_notice("2026-12-20T10:00:00Z", now);
  ASSERT_TRUE(soon.has_value());
  EXPECT_FALSE(soon->passed);
  const auto passed = expiry_notice("2026-12-17T09:59:59Z", now);
  ASSERT_TRUE(passed.has_value());
  EXPECT_TRUE(passed->passed);
  const auto unreadable = expiry_notice("soon", now);
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_TRUE(unreadable->passed);
}

}  // namespace
}  // namespace ombrel
