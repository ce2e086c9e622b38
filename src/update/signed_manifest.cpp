#include "update/signed_manifest.h"

#include <chrono>

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "crypto/signature.h"
#include "formats/json_reader.h"
#include "report/player_sentences.h"

namespace ombrel {

namespace {

// The whole body, stopping once it is past `limit` bytes (the caller refuses that), or the
// stream's own description of its failure.
Result<std::string> read_whole(ByteSource& body, std::uint64_t limit) {
  std::string bytes;
  std::string buffer(HTTP_READ_BLOCK, '\0');
  while (bytes.size() <= limit) {
    const ReadOutcome got = body.read(buffer.data(), buffer.size());
    if (got.failed()) return Error{got.error};
    if (got.bytes == 0) break;
    bytes.append(buffer.data(), got.bytes);
  }
  return bytes;
}

SignedManifest refused(std::string cause) {
  return SignedManifest{Error{std::string(UNSIGNED_RELEASE_TEXT)}, std::move(cause)};
}

}  // namespace

SignedManifest fetch_signed_manifest(HttpClient& client, const std::string& base_url,
                                     const std::vector<std::string>& public_keys) {
  // One deadline for both requests: a slow signature must not restart the manifest's clock.
  const auto deadline = std::chrono::steady_clock::now() + client.settings().manifest_time_limit;
  Result<HttpBody> response =
      client.get(base_url + "manifest.json", {JsonReader::MAX_DOCUMENT_BYTES, deadline});
  if (!response.ok()) {
    return {Error{unreachable_server_text(response.error())}, {}};
  }
  // Bounded like the streaming reader, so signing costs no more memory than it allows.
  const Result<std::string> bytes = read_whole(response.value(), JsonReader::MAX_DOCUMENT_BYTES);
  if (!bytes.ok()) return {Error{bad_update_text(bytes.error())}, {}};
  if (bytes.value().size() > JsonReader::MAX_DOCUMENT_BYTES) {
    return {Error{bad_update_text(fmt::format("the manifest is larger than {} bytes",
                                              JsonReader::MAX_DOCUMENT_BYTES))},
            {}};
  }

  Sha256 hash;
  hash.update(bytes.value().data(), bytes.value().size());
  const std::string sha256 = hash.hex_digest();
  const auto refused_with_digest = [&sha256](std::string cause) {
    SignedManifest result = refused(std::move(cause));
    result.sha256 = sha256;
    return result;
  };

  // The same client: a new request ends the manifest's body, which has been read whole.
  std::string signature_url = base_url + named_signature_path(sha256);
  Result<HttpBody> signature_response =
      client.get(signature_url, {MAX_SIGNATURE_FILE_BYTES, deadline});
  if (!signature_response.ok()) {
    signature_url = base_url + "manifest.json.sig";
    signature_response = client.get(signature_url, {MAX_SIGNATURE_FILE_BYTES, deadline});
  }
  if (!signature_response.ok()) {
    return refused_with_digest(fmt::format("missing signature: {}", signature_response.error()));
  }
  const Result<std::string> signature_text =
      read_whole(signature_response.value(), MAX_SIGNATURE_FILE_BYTES);
  if (!signature_text.ok()) {
    return refused_with_digest(
        fmt::format("missing signature: {} ({})", signature_text.error(), signature_url));
  }
  if (signature_text.value().size() > MAX_SIGNATURE_FILE_BYTES) {
    return refused_with_digest(fmt::format("malformed signature: larger than {} bytes ({})",
                                           MAX_SIGNATURE_FILE_BYTES, signature_url));
  }
  const Result<std::string> signature = parse_signature_file(signature_text.value());
  if (!signature.ok()) {
    return refused_with_digest(
        fmt::format("malformed signature: {} ({})", signature.error(), signature_url));
  }
  if (Status verified = verify_signature(bytes.value(), signature.value(), public_keys);
      !verified.ok()) {
    return refused_with_digest(fmt::format("no key matches: {}", verified.error()));
  }

  MemorySource source(bytes.value());
  Result<Manifest> manifest = read_manifest(source);
  if (!manifest.ok()) {
    return {Error{bad_update_text(manifest.error())}, {}, sha256};
  }
  return {std::move(manifest), {}, sha256};
}

std::string named_signature_path(std::string_view manifest_sha256) {
  return fmt::format("signatures/{}.sig", manifest_sha256);
}

}  // namespace ombrel
