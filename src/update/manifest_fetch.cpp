/*
 * Gets the server's manifest and picks this platform's build out of it. With release keys in the
 * trust, the signed fetch decides alone and the plain request further down is never reached.
 * Without keys, one GET under a size cap and a deadline is parsed directly.
 */
#include "update/manifest_fetch.h"

#include <chrono>

#include <fmt/format.h>

#include "common/product.h"
#include "formats/json_reader.h"
#include "startup/locations.h"
#include "update/signed_manifest.h"

namespace ombrel {

Result<Manifest> fetch_release_manifest(HttpClient& client, const ManifestTrust& trust) {
  if (!trust.release_keys.empty()) {
    SignedManifest signed_manifest = fetch_signed_manifest(client, base_url(), trust.release_keys);
    if (!signed_manifest.refusal.empty() && trust.on_refused) {
      trust.on_refused(signed_manifest.refusal);
    }
    // Moved explicitly, because a member of a local is otherwise copied on return.
    return std::move(signed_manifest.manifest);
  }
  // An absolute point in time, taken before the request, so the time spent inside get counts
  // against it.
  const auto deadline = std::chrono::steady_clock::now() + client.settings().manifest_time_limit;
  Result<HttpBody> response =
      client.get(base_url() + "manifest.json", {JsonReader::MAX_DOCUMENT_BYTES, deadline});
  if (!response.ok()) {
    return Error{fmt::format("Cannot reach the update server: {}", response.error())};
  }
  Result<Manifest> manifest = read_manifest(response.value());
  if (!manifest.ok()) return Error{fmt::format("Bad update information: {}", manifest.error())};
  return manifest;
}

Result<PublishedBuild> fetch_published_build(HttpClient& client, const ManifestTrust& trust) {
  Result<Manifest> manifest = fetch_release_manifest(client, trust);
  if (!manifest.ok()) return Error{manifest.error()};
  const auto platform = manifest->platforms.find(std::string(PLATFORM_KEY));
  if (platform == manifest->platforms.end()) {
    return Error{fmt::format("No game build for {} yet.", PLATFORM_KEY)};
  }
  // The build is moved out of the map inside the local manifest, which is not used again.
  return PublishedBuild{std::move(manifest->version), std::move(platform->second),
                        std::move(manifest->published), std::move(manifest->expires)};
}

}  // namespace ombrel
