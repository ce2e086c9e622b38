// HTTPS: certificates are verified, and a redirect never leaves HTTPS.
#include "engine_fixture.h"

namespace ombrel::test {
namespace {

// The tests take the second entry by its index, so the order matters.
const std::vector<ReleaseFile> RELEASE = {{"bin/game", "game", true},
                                          {"data/world.pak", std::string(100'000, 'w'), false}};

// Serves the release from `secure` over HTTPS, next to the fixture's own plain `server`, which is
// the target of the forbidden redirects.
class TlsTest : public EngineTest {
 public:
  TlsTest() {
    certificates.write_ca_pem(ca_file);
    point_at(secure.url());
    secure.serve("/manifest.json", write_manifest(make_manifest("1.0", RELEASE)),
                 "application/json");
    for (const ReleaseFile& f : RELEASE) secure.serve("/macos/" + f.path, f.content);
  }

  // The fixture's request plus the test CA. Without ca_file the certificate of `secure` has no
  // known issuer, which the refusal test relies on.
  [[nodiscard]] UpdateRequest trusting_request() const {
    UpdateRequest r = request();
    r.http.ca_file = ca_file;
    return r;
  }

  // Declared before `secure`, whose constructor reads the certificate and key from it; members are
  // built in this order and destroyed in reverse.
  TestCertificates certificates;
  TestServer secure{&certificates};
  std::string ca_file = temp / "ca.pem";
};

TEST_F(TlsTest, TrustedCertificateInstalls) {
  const LauncherState s = run_once(trusting_request());
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(described_file(game_path("data/world.pak")), describe_content(RELEASE[1].content));
}

TEST_F(TlsTest, CertificateOutsideTheTrustedRootsIsRefused) {
  const LauncherState s = run();  // the system's roots only
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message,
            "Cannot reach the update server: SSL certificate problem: unable to get local issuer "
            "certificate");
  // The run fails at the manifest, before a data folder is made.
  EXPECT_FALSE(exists(data_dir));
}

TEST_F(TlsTest, RedirectToPlainHttpIsRefused) {
  // The same release is on the plain server; following the redirect would succeed.
  publish(make_manifest("1.0", RELEASE), RELEASE);
  // Replaces only the manifest's route on the HTTPS server.
  secure.redirect("/manifest.json", server.url() + "manifest.json");
  const LauncherState s = run_once(trusting_request());
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message,
            "Cannot reach the update server: refused to follow a redirect from HTTPS "
            "to " +
                server.url() + "manifest.json");
  // The message alone could come after a request had gone out; the zero count shows that the plain
  // server never got one.
  EXPECT_EQ(server.total_requests(), 0);
}

// Here the manifest arrives over HTTPS as usual and only one file redirects, so the rule is tested
// for downloads as well as for the manifest.
TEST_F(TlsTest, FileRedirectToPlainHttpIsRefused) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  secure.redirect("/macos/data/world.pak", server.url() + "macos/data/world.pak");
  const LauncherState s = run_once(trusting_request());
  // A download's address carries the first 16 hex digits of the file's digest as `h`. Routes match
  // without the query, so the redirect set on the bare path still applies.
  const std::string address =
      secure.url() + "macos/data/world.pak?h=" + sha256_hex(RELEASE[1].content).substr(0, 16);
  EXPECT_EQ(s.message, "download failed (" + address +
                           "): refused to follow a redirect from HTTPS to " + server.url() +
                           "macos/data/world.pak");
  EXPECT_EQ(server.total_requests(), 0);
  EXPECT_FALSE(exists(game_path("data/world.pak")));
}

}  // namespace
}  // namespace ombrel::test
