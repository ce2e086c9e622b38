// Signed releases: with publisher keys configured, a run uses the manifest only when its
// signature (signatures/<its SHA-256>.sig, else manifest.json.sig) verifies over its exact
// bytes, and refuses before anything is checked or downloaded otherwise. Keys are made at test
// time.
#include <algorithm>

#include "crypto/base64.h"
#include "crypto/signature.h"
#include "crypto/signing_key.h"
#include "engine_fixture.h"
#include "update/signed_manifest.h"

namespace ombrel::test {
namespace {

// The earlier install made below has other bytes at bin/game and no maps/world.dat, so an accepted
// run has one file to replace and one to add.
const std::vector<ReleaseFile> RELEASE = {
    {"bin/game", "#!/bin/sh\necho game 2.0.0\n", true},
    {"maps/world.dat", std::string(70'000, 'w'), false},
};

// Which of the fixture's public keys the run is given: none, the one at index 0, or those at 0 and
// 1 in that order.
enum class Keys { None, A, A_and_B };

class SignatureTest : public EngineTest {
 public:
  // A constructor cannot use the ASSERT macros, so a key that cannot be made is recorded as a
  // failure and skipped. The two key lists grow together, so an index names the same pair in both,
  // and later lookups go through at(), which throws on a short list instead of reading past its
  // end.
  SignatureTest() {
    for (const char* name : {"a.pem", "b.pem"}) {
      const Result<std::string> public_key = create_signing_key_file(temp / name);
      Result<SigningKey> key = SigningKey::load(temp / name);
      if (!public_key.ok() || !key.ok()) {
        ADD_FAILURE() << "cannot make a test key";
        continue;
      }
      public_keys.push_back(public_key.value());
      keys.push_back(std::move(key).value());
    }
    // Served for refused rows too: a run that wrongly went on would find its files, and the
    // request counts would show it.
    for (const ReleaseFile& file : RELEASE) server.serve("/macos/" + file.path, file.content);
    // An earlier install that an accepted run replaces and a refused one must leave as it was.
    write_file(game_path("bin/game"), "#!/bin/sh\necho game 1.0.0\n");
    // Not part of the release; on a refusal the comparison of the whole tree covers it as well.
    write_file(game_path("saves/slot1.sav"), "progress");
  }

  // Returns the text of a signature file over exactly these bytes, or an empty string if signing
  // fails, which no accepted row can pass with.
  [[nodiscard]] std::string signature_by(std::size_t key, const std::string& bytes) const {
    const Result<std::string> signature = keys.at(key).sign(bytes);
    return signature.ok() ? signature_file_text(signature.value()) : std::string();
  }

  // The handler holds its own compressed copy. The Content-Encoding header makes the client unpack
  // the body, so the bytes sent and the bytes the manifest is parsed from differ.
  void serve_gzip_manifest() {
    server.handle("/manifest.json", [packed = gzip(manifest)](httplib::Response& r) {
      r.set_header("Content-Encoding", "gzip");
      r.set_content(packed, "application/octet-stream");  // not compressed again
    });
  }

  std::vector<std::string> public_keys;
  std::vector<SigningKey> keys;
  // The one text every signature starts from; rows that need other bytes change a copy.
  const std::string manifest = write_manifest(make_manifest("2.0.0", RELEASE));
};

struct Row {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  Keys keys;
  // Serves the manifest and its signature (or not).
  std::function<void(SignatureTest&)> serve;
  // Empty: the run must reach Ready. Otherwise a text the refusal's cause must contain.
  std::string refusal;
};

// GoogleTest finds this through the namespace of Row, so the two must stay together.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class SignatureRows : public SignatureTest, public ::testing::WithParamInterface<Row> {};

TEST_P(SignatureRows, RunOutcome) {
  const Row& row = GetParam();
  row.serve(*this);
  const auto before = tree(data_dir);

  UpdateRequest r = request();
  r.release_keys.clear();
  if (row.keys != Keys::None) r.release_keys.push_back(public_keys.at(0));
  if (row.keys == Keys::A_and_B) r.release_keys.push_back(public_keys.at(1));
  std::vector<std::string> causes;
  r.on_signature_refused = [&](const std::string& cause) { causes.push_back(cause); };
  const LauncherState s = run_once(std::move(r));

  // The signature named by the manifest's digest is asked for first, then manifest.json.sig.
  const std::vector<std::string> targets = server.targets();
  const auto named = std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
    return t.starts_with("/signatures/");
  });
  EXPECT_EQ(named, row.keys == Keys::None ? 0 : 1);
  EXPECT_LE(server.requests("/manifest.json.sig"), row.keys == Keys::None ? 0 : 1);
  if (row.refusal.empty()) {
    EXPECT_EQ(s.phase, Phase::Ready) << s.message;
    EXPECT_EQ(s.message, "Ombrel Online 2.0.0 is ready.");
    EXPECT_EQ(described_file(game_path("bin/game")), describe_content(RELEASE[0].content));
    EXPECT_EQ(described_file(game_path("maps/world.dat")), describe_content(RELEASE[1].content));
    EXPECT_TRUE(causes.empty());
    return;
  }
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, UNSIGNED_RELEASE_TEXT);
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_NE(causes[0].find(row.refusal), std::string::npos) << causes[0];
  // Refused before any of the manifest was used: nothing published, checked or fetched.
  EXPECT_EQ(s.game_version, "");
  EXPECT_TRUE(s.patch_notes.empty());
  EXPECT_EQ(server.requests("/macos/bin/game"), 0);
  EXPECT_EQ(server.requests("/macos/maps/world.dat"), 0);
  EXPECT_EQ(tree(data_dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignatureRows,
    ::testing::Values(
        Row{"signed_and_accepted", Keys::A,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              f.server.serve("/manifest.json.sig", f.signature_by(0, f.manifest));
            },
            ""},
        Row{"signed_with_another_key", Keys::A,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              f.server.serve("/manifest.json.sig", f.signature_by(1, f.manifest));
            },
            "no key matches: the signature does not verify with 1 release key"},
        Row{"one_manifest_byte_changed_after_signing", Keys::A,
            [](SignatureTest& f) {
              std::string changed = f.manifest;
              changed[changed.find("2.0.0") + 4] = '1';  // still a valid manifest, for 2.0.1
              f.server.serve("/manifest.json", changed);
              f.server.serve("/manifest.json.sig", f.signature_by(0, f.manifest));
            },
            "no key matches"},
        // Uploaded before the manifest: the new release's manifest.json.sig beside the live
        // manifest, whose own signature is still there under its digest.
        Row{"named_signature_before_a_newer_sig", Keys::A,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              f.server.serve("/signatures/" + sha256_hex(f.manifest) + ".sig",
                             f.signature_by(0, f.manifest));
              f.server.serve("/manifest.json.sig", f.signature_by(0, f.manifest + " "));
            },
            ""},
        // Found but not a signature: refused, not passed over for the other one.
        Row{"named_signature_malformed", Keys::A,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              f.server.serve("/signatures/" + sha256_hex(f.manifest) + ".sig", "");
              f.server.serve("/manifest.json.sig", f.signature_by(0, f.manifest));
            },
            "malformed signature: the file is empty"},
        Row{"signature_missing", Keys::A,
            [](SignatureTest& f) { f.server.serve("/manifest.json", f.manifest); },
            "missing signature: HTTP status 404 Not Found"},
        Row{"signature_empty", Keys::A,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              f.server.serve("/manifest.json.sig", "");
            },
            "malformed signature: the file is empty"},
        Row{"signature_not_base64", Keys::A,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              // The URL-safe alphabet: a real signature, wrongly spelled.
              std::string text = f.signature_by(0, f.manifest);
              text[10] = '-';
              f.server.serve("/manifest.json.sig", text);
            },
            "malformed signature: not base64: '-' at position 10 is not a base64 character"},
        Row{"signature_wrong_length", Keys::A,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              const Result<std::string> full = f.keys.at(0).sign(f.manifest);
              f.server.serve("/manifest.json.sig",
                             base64_encode(full.ok() ? full.value().substr(0, 63) : "") + "\n");
            },
            "malformed signature: 63 bytes, an Ed25519 signature has 64"},
        Row{"second_of_two_keys_signs", Keys::A_and_B,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              f.server.serve("/manifest.json.sig", f.signature_by(1, f.manifest));
            },
            ""},
        Row{"no_keys_never_ask_for_the_signature", Keys::None,
            [](SignatureTest& f) {
              f.server.serve("/manifest.json", f.manifest);
              f.server.serve("/manifest.json.sig", "not a signature");
            },
            ""},
        Row{"gzip_manifest_verified_over_decoded_bytes", Keys::A,
            [](SignatureTest& f) {
              f.serve_gzip_manifest();
              f.server.serve("/manifest.json.sig", f.signature_by(0, f.manifest));
            },
            ""},
        Row{"gzip_manifest_signed_over_encoded_bytes", Keys::A,
            [](SignatureTest& f) {
              f.serve_gzip_manifest();
              f.server.serve("/manifest.json.sig", f.signature_by(0, gzip(f.manifest)));
            },
            "no key matches"}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ombrel::test
