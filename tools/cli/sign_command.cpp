// `ombrel-cli sign`: the signature of an existing manifest.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "options.h"
#include "printed_text.h"
#include "studio/manifest_signing.h"
#include "studio/signing_key.h"

namespace ombrel {

namespace {

constexpr const char* SIGN_USAGE =
    "Usage: ombrel-cli sign MANIFEST --key KEYFILE [--allow-future-release-time]\n"
    "\n"
    "Signs the exact bytes of MANIFEST with the Ed25519 private key in KEYFILE (made by\n"
    "'ombrel-cli keygen') and writes MANIFEST.sig beside it: the base64 of the 64-byte signature\n"
    "and a final newline. MANIFEST must be a manifest the launcher can read, with release times\n"
    "(\"published\", \"expires\") in UTC like 2026-12-17T10:00:00Z, and a release time no more\n"
    "than an hour ahead of this machine's clock.\n"
    "\n"
    "Upload MANIFEST.sig as BASE/manifest.json.sig before MANIFEST itself: a launcher built with\n"
    "release keys refuses a manifest whose signature does not match it. Any change to MANIFEST\n"
    "after signing needs a new signature.\n"
    "\n"
    "Options:\n"
    "  --key KEYFILE  the private key\n"
    "  --allow-future-release-time\n"
    "                 sign even when the release time is more than an hour ahead of this\n"
    "                 machine's clock\n"
    "  -h, --help     show this text\n";

Result<std::string> sign_with_key_file(const std::string& manifest, const std::string& key_file,
                                       bool allow_future_release_time) {
  const Result<SigningKey> key = SigningKey::load(key_file);
  if (!key.ok()) return Error{key.error()};
  return sign_manifest_file(manifest, key.value(), allow_future_release_time);
}

}  // namespace

int run_sign_command(int argc, char** argv) {
  std::optional<std::string> manifest, key;
  bool allow_future_release_time = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", SIGN_USAGE);
      return 0;
    }
    if (arg == "--allow-future-release-time") {
      allow_future_release_time = true;
      continue;
    }
    if (take_option("--key", argc, argv, i, key)) continue;
    if (!manifest && !arg.starts_with("-")) {
      manifest = std::string(arg);
      continue;
    }
    print_to(stderr, "sign: unexpected argument '%s'\n\n%s", argv[i], SIGN_USAGE);
    return 2;
  }
  if (!manifest || !key) {
    print_to(stderr, "sign: %s is missing\n\n%s", !manifest ? "MANIFEST" : "--key", SIGN_USAGE);
    return 2;
  }
  const Result<std::string> written =
      sign_with_key_file(*manifest, *key, allow_future_release_time);
  if (!written.ok()) {
    print_to(stderr, "sign: %s\n", written.error().c_str());
    return 1;
  }
  print_to(stdout,
           "Wrote %s and signatures/ beside it. Upload signatures/ and %s as BASE/signatures/ "
           "and BASE/manifest.json.sig before the manifest.\n",
           written.value().c_str(), written.value().c_str());
  return 0;
}

}  // namespace ombrel
