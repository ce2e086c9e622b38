// `renew`: only the expiry changes, byte for byte, and only with the key that signed the release
// (or one the launchers are said to accept).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/file.h"
#include "crypto/signature.h"
#include "crypto/signing_key.h"
#include "studio/manifest_renewal.h"
#include "studio/manifest_signing.h"
#include "support/temp_dir.h"
#include "text/utc_time.h"

namespace ombrel {
namespace {

constexpr std::int64_t NOW = 1'797'501'600;             // 2026-12-17T10:00:00Z
const std::string NEW_EXPIRY = "2027-01-16T10:00:00Z";  // NOW + 30 days

// Members and layout this version never writes: unknown members at every level, escapes, a
// number written with an exponent, the array form of a file entry, no final line break.
const std::string ODD_MANIFEST =
    "{\"version\":\"1.0\", \"studio_note\": {\"a\": [1, 2e3, null]},\n"
    "\t\"platforms\": {\"macos\": {\"launch\": \"bin/g\", \"x-build\": 7, \"files\": [\n"
    "   [\"bin/g\", 1, \"" +
    std::string(64, 'a') +
    "\"],\n"
    "   {\"path\": \"d\\u00e9.pak\", \"size\": 2, \"sha256\": \"" +
    std::string(64, 'b') +
    "\", \"mirror\": \"x\"}]},\n"
    "  \"linux\": {\"launch\": \"g\", \"files\": []}},\n"
    "  \"published\": \"2026-12-01T00:00:00Z\", \"zz\": true }";

TEST(WithExpiry, ChangesOnlyTheExpiry) {
  struct Row {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string tail = ", \"zz\": true }";
  const std::string head = ODD_MANIFEST.substr(0, ODD_MANIFEST.size() - tail.size());
  const Row rows[] = {
      {"added_after_the_last_member", ODD_MANIFEST,
       head + ", \"zz\": true,\n  \"expires\": \"" + NEW_EXPIRY + "\" }"},
      {"value_replaced_in_place", "{\"expires\" : \"2026-12-20T00:00:00Z\" ,\"version\":\"1\"}",
       "{\"expires\" : \"" + NEW_EXPIRY + "\" ,\"version\":\"1\"}"},
      {"key_written_with_an_escape", "{\"exp\\u0069res\":\"x\"}\n",
       "{\"exp\\u0069res\":\"" + NEW_EXPIRY + "\"}\n"},
      {"nested_expires_left_alone", "{\"a\": {\"expires\": \"x\"}}",
       "{\"a\": {\"expires\": \"x\"},\n  \"expires\": \"" + NEW_EXPIRY + "\"}"},
      {"empty_object", " {} ", " {\n  \"expires\": \"" + NEW_EXPIRY + "\"} "},
  };
  for (const Row& row : rows) {
    const Result<std::string> renewed = with_expiry(row.before, NEW_EXPIRY);
    ASSERT_TRUE(renewed.ok()) << row.name << ": " << renewed.error();
    EXPECT_EQ(renewed.value(), row.after) << row.name;
  }
  for (const char* refused : {"[\"1.0\", [], {}]", "{\"a\": 1", "{} x"}) {
    EXPECT_FALSE(with_expiry(refused, NEW_EXPIRY).ok()) << refused;
  }
}

class Renew : public ::testing::Test {
 protected:
  Renew() {
    for (const char* name : {"studio.pem", "other.pem"}) {
      const Result<std::string> made = create_signing_key_file(dir / name);
      if (!made.ok()) ADD_FAILURE() << made.error();
    }
  }
  [[nodiscard]] SigningKey key(const char* name) const {
    Result<SigningKey> loaded = SigningKey::load(dir / name);
    EXPECT_TRUE(loaded.ok());
    return std::move(loaded).value();
  }
  // The manifest signed with `signer`, or left unsigned with nullptr.
  void publish(const char* signer) {
    ASSERT_TRUE(replace_file(manifest, ODD_MANIFEST).ok());
    std::remove((manifest + ".sig").c_str());
    if (signer != nullptr) {
      ASSERT_TRUE(sign_manifest_file(manifest, key(signer)).ok());
    }
  }
  [[nodiscard]] std::string file(const std::string& path) const {
    const Result<std::string> read = read_file(path, 1 << 20);
    return read.ok() ? read.value() : std::string();
  }

  test::TempDir dir;
  std::string manifest = dir / "manifest.json";
};

TEST_F(Renew, KeepsEveryOtherByteAndSignsTheResult) {
  publish("studio.pem");
  const Result<std::string> renewed = renew_manifest_file(manifest, "30", NOW, key("studio.pem"));
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_EQ(renewed.value(), NEW_EXPIRY);
  EXPECT_EQ(file(manifest), with_expiry(ODD_MANIFEST, NEW_EXPIRY).value());
  const Result<std::string> signature = parse_signature_file(file(manifest + ".sig"));
  ASSERT_TRUE(signature.ok()) << signature.error();
  EXPECT_TRUE(
      verify_signature(file(manifest), signature.value(), {key("studio.pem").public_key_base64()})
          .ok());
}

TEST_F(Renew, OnlyWithTheKeyThatSignedItOrOneTheLaunchersAccept) {
  const std::string other_public = key("other.pem").public_key_base64();
  struct Row {
    const char* name;
    const char* signer;  // nullptr: no signature beside the manifest
    const char* renewer;
    std::vector<std::string> public_keys;
    bool renewed;
  };
  const Row rows[] = {
      {"the_signing_key", "studio.pem", "studio.pem", {}, true},
      {"another_key", "studio.pem", "other.pem", {}, false},
      {"another_key_named_as_accepted", "studio.pem", "other.pem", {other_public}, true},
      {"another_key_with_other_keys_named",
       "studio.pem",
       "other.pem",
       {key("studio.pem").public_key_base64()},
       false},
      {"no_signature_to_compare_with", nullptr, "other.pem", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    publish(row.signer);
    const std::string before = file(manifest);
    const std::string signature_before = file(manifest + ".sig");
    const Result<std::string> renewed =
        renew_manifest_file(manifest, "30", NOW, key(row.renewer), {row.public_keys, false});
    EXPECT_EQ(renewed.ok(), row.renewed);
    if (row.renewed) continue;
    EXPECT_NE(renewed.error().find("manifest.json.sig was not made with this key"),
              std::string::npos)
        << renewed.error();
    EXPECT_EQ(file(manifest), before);
    EXPECT_EQ(file(manifest + ".sig"), signature_before);
  }
}

TEST_F(Renew, RefusesReleaseTimesTheLauncherRefusesAndChangesNothing) {
  struct Row {
    const char* name;
    std::string published;
    bool allow_future;
    std::string error;  // empty: renewed
  };
  const Row rows[] = {
      {"malformed", "2026-12-01T00:00:00.5Z", false, "`published` \"2026-12-01T00:00:00.5Z\""},
      {"far_future", "9999-12-31T23:59:59Z", false, "more than an hour ahead"},
      {"far_future_allowed", "9999-12-31T23:59:59Z", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = ODD_MANIFEST;
    text.replace(text.find("2026-12-01T00:00:00Z"), 20, row.published);
    ASSERT_TRUE(replace_file(manifest, text).ok());
    const Result<std::string> renewed =
        renew_manifest_file(manifest, "30", NOW, key("studio.pem"), {{}, row.allow_future});
    if (row.error.empty()) {
      EXPECT_TRUE(renewed.ok()) << renewed.error();
      continue;
    }
    ASSERT_FALSE(renewed.ok());
    EXPECT_NE(renewed.error().find(row.error), std::string::npos) << renewed.error();
    EXPECT_EQ(file(manifest), text);
    EXPECT_EQ(file(manifest + ".sig"), "");
  }
}

// sign (and publish --sign) sign nothing whose release times a launcher with keys refuses.
TEST_F(Renew, SigningRefusesWhatLaunchersRefuse) {
  struct Row {
    const char* name;
    std::string published;
    bool allow_future;
    bool signs;
  };
  const Row rows[] = {
      {"malformed", "2026-12-01T00:00:00+00:00", true, false},
      {"far_future", "9999-12-31T23:59:59Z", false, false},
      {"far_future_allowed", "9999-12-31T23:59:59Z", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = ODD_MANIFEST;
    text.replace(text.find("2026-12-01T00:00:00Z"), 20, row.published);
    ASSERT_TRUE(replace_file(manifest, text).ok());
    std::remove((manifest + ".sig").c_str());
    const Result<std::string> signed_as =
        sign_manifest_file(manifest, key("studio.pem"), row.allow_future);
    EXPECT_EQ(signed_as.ok(), row.signs);
    EXPECT_EQ(file(manifest + ".sig").empty(), !row.signs);
  }
}

}  // namespace
}  // namespace ombrel
