#include "update/manifest_fetch.h"

#include <fmt/format.h>

#include "common/product.h"
#include "startup/locations.h"

namespace ombrel {

Result<PublishedBuild> fetch_published_build(HttpClient& client) {
  Result<HttpBody> response = client.get(base_url() + "manifest.json");
  if (!response.ok()) {
    return Error{fmt::format("Cannot reach the update server: {}", response.error())};
  }
  Result<Manifest> manifest = read_manifest(response.value());
  if (!manifest.ok()) return Error{fmt::format("Bad update information: {}", manifest.error())};
  const auto platform = manifest->platforms.find(std::string(PLATFORM_KEY));
  if (platform == manifest->platforms.end()) {
    return Error{fmt::format("No game build for {} yet.", PLATFORM_KEY)};
  }
  return PublishedBuild{std::move(manifest->version), std::move(platform->second)};
}

}  // namespace ombrel
