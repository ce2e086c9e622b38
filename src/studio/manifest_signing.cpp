#include "studio/manifest_signing.h"

#include <fmt/format.h>

#include "common/file.h"
#include "crypto/signature.h"
#include "formats/json_reader.h"
#include "formats/manifest.h"
#include "studio/release_times.h"
#include "text/utc_time.h"

namespace ombrel {

Result<std::string> sign_manifest_file(const std::string& manifest_path, const SigningKey& key,
                                       bool allow_future_release_time) {
  const Result<std::string> bytes = read_file(manifest_path, JsonReader::MAX_DOCUMENT_BYTES);
  if (!bytes.ok()) return Error{fmt::format("cannot read {}: {}", manifest_path, bytes.error())};
  // A signature makes the launcher trust the file: sign nothing it could not use.
  MemorySource source(bytes.value());
  const Result<Manifest> manifest = read_manifest(source);
  if (!manifest.ok()) {
    return Error{fmt::format("{} is not a manifest the launcher can read: {}", manifest_path,
                             manifest.error())};
  }
  if (Status times = check_times_for_signing(manifest->published, manifest->expires,
                                             utc_seconds_now(), allow_future_release_time);
      !times.ok()) {
    return Error{fmt::format("{}: {}", manifest_path, times.error())};
  }
  const Result<std::string> signature = key.sign(bytes.value());
  if (!signature.ok()) return Error{signature.error()};
  // Checked as the launcher will check it, before it replaces an older signature.
  if (Status verified =
          verify_signature(bytes.value(), signature.value(), {key.public_key_base64()});
      !verified.ok()) {
    return Error{fmt::format("the new signature does not verify: {}", verified.error())};
  }
  const std::string signature_path = manifest_path + ".sig";
  // Served to everyone, whatever the umask.
  if (Status saved = replace_file(signature_path, signature_file_text(signature.value()), 0644);
      !saved.ok()) {
    return Error{fmt::format("cannot write {}: {}", signature_path, saved.error())};
  }
  return signature_path;
}

}  // namespace ombrel
