#include "update/manifest_fetch.h"

#include <chrono>

#include "common/product.h"
#include "crypto/sha256.h"
#include "formats/json_reader.h"
#include "report/player_sentences.h"
#include "startup/locations.h"
#include "update/signed_manifest.h"

namespace ombrel {

namespace {

// Hashes what the reader takes, so the streamed manifest needs no second read for its digest.
class HashingSource final : public ByteSource {
 public:
  explicit HashingSource(ByteSource& inner) : inner_(inner) {}
  ReadOutcome read(char* buffer, std::size_t capacity) override {
    ReadOutcome got = inner_.read(buffer, capacity);
    if (!got.failed()) hash_.update(buffer, got.bytes);
    return got;
  }
  [[nodiscard]] std::string hex_digest() { return hash_.hex_digest(); }

 private:
  ByteSource& inner_;
  Sha256 hash_;
};

}  // namespace

Result<Manifest> fetch_release_manifest(HttpClient& client, const ManifestTrust& trust,
                                        std::string* sha256) {
  return fetch_release_manifest(client, base_url(), trust, sha256);
}

Result<Manifest> fetch_release_manifest(HttpClient& client, const std::string& base,
                                        const ManifestTrust& trust, std::string* sha256) {
  if (!trust.release_keys.empty()) {
    SignedManifest signed_manifest = fetch_signed_manifest(client, base, trust.release_keys);
    if (!signed_manifest.refusal.empty() && trust.on_refused) {
      trust.on_refused(signed_manifest.refusal);
    }
    if (sha256 != nullptr) *sha256 = std::move(signed_manifest.sha256);
    return std::move(signed_manifest.manifest);
  }
  const auto deadline = std::chrono::steady_clock::now() + client.settings().manifest_time_limit;
  Result<HttpBody> response =
      client.get(base + "manifest.json", {JsonReader::MAX_DOCUMENT_BYTES, deadline});
  if (!response.ok()) {
    return Error{unreachable_server_text(response.error())};
  }
  HashingSource body(response.value());
  Result<Manifest> manifest = read_manifest(body);
  if (!manifest.ok()) return Error{bad_update_text(manifest.error())};
  if (sha256 != nullptr) *sha256 = body.hex_digest();
  return manifest;
}

Result<std::string> fetch_manifest_digest(HttpClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + client.settings().manifest_time_limit;
  Result<HttpBody> response =
      client.get(base_url() + "manifest.json", {JsonReader::MAX_DOCUMENT_BYTES, deadline});
  if (!response.ok()) return Error{response.error()};
  Sha256 hash;
  std::string buffer(HTTP_READ_BLOCK, '\0');
  while (true) {
    const ReadOutcome got = response->read(buffer.data(), buffer.size());
    if (got.failed()) return Error{got.error};
    if (got.bytes == 0) return hash.hex_digest();
    hash.update(buffer.data(), got.bytes);
  }
}

Result<PublishedBuild> fetch_published_build(HttpClient& client, const ManifestTrust& trust,
                                             std::string* sha256) {
  return fetch_published_build(client, base_url(), trust, sha256);
}

Result<PublishedBuild> fetch_published_build(HttpClient& client, const std::string& base,
                                             const ManifestTrust& trust, std::string* sha256) {
  Result<Manifest> manifest = fetch_release_manifest(client, base, trust, sha256);
  if (!manifest.ok()) return Error{manifest.error()};
  const auto platform = manifest->platforms.find(std::string(PLATFORM_KEY));
  if (platform == manifest->platforms.end()) {
    return Error{no_build_text()};
  }
  return PublishedBuild{std::move(manifest->version), std::move(platform->second),
                        std::move(manifest->published), std::move(manifest->expires),
                        std::move(manifest->news)};
}

}  // namespace ombrel
