#pragma once
// The release manifest fetched and its signature checked, as every run does; and this platform's
// build taken from it, for the run and for the commands that check without installing (verify,
// audit).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "crypto/release_keys.h"
#include "formats/manifest.h"
#include "net/http_client.h"

namespace ombrel {

struct PublishedBuild {
  std::string version;                   // the manifest's
  PlatformBuild build;                   // this platform's
  std::optional<std::string> published;  // the manifest's release time and expiry, as written
  std::optional<std::string> expires;
  std::vector<std::string> news;  // the manifest's patch notes
};

// Whom a manifest must come from: with any key (base64), it is used only when one of them
// verifies BASE/manifest.json.sig over its bytes.
struct ManifestTrust {
  std::vector<std::string> release_keys = built_in_release_keys();
  // Told the precise cause when the signature is refused; may be empty.
  std::function<void(const std::string&)> on_refused;
};

// GETs base_url() + "manifest.json" (and its signature when `trust` names keys), as every run
// does. The errors are the run's messages: "Cannot reach the update server: …", "Bad update
// information: …", the unsigned-release sentence.
// `sha256`, when given, receives the digest of the manifest's bytes as read (after gzip
// decoding), to tell later whether the server's manifest has changed since.
[[nodiscard]] Result<Manifest> fetch_release_manifest(HttpClient& client,
                                                      const ManifestTrust& trust,
                                                      std::string* sha256 = nullptr);
// The same from the server at `base` (ending in "/") rather than base_url().
[[nodiscard]] Result<Manifest> fetch_release_manifest(HttpClient& client, const std::string& base,
                                                      const ManifestTrust& trust,
                                                      std::string* sha256 = nullptr);

// The digest of the server's manifest now, its bytes otherwise unread; the error is the
// client's or the body's own description.
[[nodiscard]] Result<std::string> fetch_manifest_digest(HttpClient& client);

// The same, then this platform's build ("No game build for macos yet." when there is none).
[[nodiscard]] Result<PublishedBuild> fetch_published_build(HttpClient& client,
                                                           const ManifestTrust& trust,
                                                           std::string* sha256 = nullptr);
[[nodiscard]] Result<PublishedBuild> fetch_published_build(HttpClient& client,
                                                           const std::string& base,
                                                           const ManifestTrust& trust,
                                                           std::string* sha256 = nullptr);

}  // namespace ombrel
