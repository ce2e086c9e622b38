#pragma once
// Fetching the manifest when the build trusts publisher keys: the manifest's bytes are read
// whole, checked against BASE/manifest.json.sig, and only then parsed.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "formats/manifest.h"
#include "net/http_client.h"

namespace ombrel {

// What the player reads when the signature does not hold; the cause is told apart elsewhere.
inline constexpr std::string_view UNSIGNED_RELEASE_TEXT =
    "The update information is not signed by the publisher; try again later.";

struct SignedManifest {
  // The manifest, or the run's message for the player.
  Result<Manifest> manifest = Error{};
  // When the signature was refused: why, precisely (missing, malformed, no key matches), for the
  // log and the command line. Empty otherwise.
  std::string refusal;
  // The SHA-256 of the manifest's bytes as received, once they were read whole.
  std::string sha256;
};

// Where the signature of a manifest with this digest is served: named by what it signs, so a
// new release's signature goes up before its manifest without touching the live pair.
[[nodiscard]] std::string named_signature_path(std::string_view manifest_sha256);

// GETs `base_url`manifest.json and its signature with `client` and verifies the first against
// the second with `public_keys` (base64, at least one). The signature is looked for at
// named_signature_path first, then, for releases uploaded before those names, at
// `base_url`manifest.json.sig.
[[nodiscard]] SignedManifest fetch_signed_manifest(HttpClient& client, const std::string& base_url,
                                                   const std::vector<std::string>& public_keys);

}  // namespace ombrel
