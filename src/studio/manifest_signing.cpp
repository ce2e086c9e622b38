#include "studio/manifest_signing.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/file.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "crypto/signature.h"
#include "formats/json_reader.h"
#include "formats/manifest.h"
#include "studio/release_times.h"
#include "text/utc_time.h"
#include "update/signed_manifest.h"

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
  Sha256 hash;
  hash.update(bytes.value().data(), bytes.value().size());
  const std::size_t slash = manifest_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : manifest_path.substr(0, slash + 1);
  const std::string named_path = folder + named_signature_path(hash.hex_digest());
  // Only the one folder: a mistyped path must not bring a tree of folders into being.
  const std::string named_folder = named_path.substr(0, named_path.rfind('/'));
  if (::mkdir(named_folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return Error{fmt::format("cannot create {}: {}", named_folder, system_error_text(errno))};
  }
  const std::string text = signature_file_text(signature.value());
  // Served to everyone, whatever the umask.
  for (const std::string& path : {named_path, manifest_path + ".sig"}) {
    if (Status saved = replace_file(path, text, 0644); !saved.ok()) {
      return Error{fmt::format("cannot write {}: {}", path, saved.error())};
    }
  }
  return manifest_path + ".sig";
}

}  // namespace ombrel
