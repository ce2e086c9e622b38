// `ombrel-cli renew`: a new expiry for a published manifest, signed again; its files unchanged.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "crypto/signing_key.h"
#include "options.h"
#include "studio/release_times.h"
#include "text/utc_time.h"

namespace ombrel {

namespace {

// Parses one manifest path and two options, loads the signing key and leaves the work to
// renew_manifest_file, which returns the new expiry as text. The manifest is not touched until the
// arguments are complete and the key has loaded. Errors go to standard error, the result to
// standard output. The exit status is 0 for success or help, 2 for arguments refused here and 1
// when the key or the renewal fails.
constexpr const char* RENEW_USAGE =
    "Usage: ombrel-cli renew MANIFEST --expires DAYS --key KEYFILE\n"
    "\n"
    "Sets the expiry of a published manifest to DAYS days from now, leaves everything else in it\n"
    "as it is (its files, its release time), and signs it again with the private key in KEYFILE:\n"
    "MANIFEST and MANIFEST.sig are both replaced. Launchers with release keys refuse a manifest\n"
    "an hour past its expiry, so renew (and upload both, the signature first) well before it.\n"
    "\n"
    "Options:\n"
    "  --expires DAYS  days from now, 1 to 3650\n"
    "  --key KEYFILE   the private key (see 'ombrel-cli keygen')\n"
    "  -h, --help      show this text\n";

}  // namespace

int run_renew_command(int argc, char** argv) {
  std::optional<std::string> manifest, days, key_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(RENEW_USAGE, stdout);
      return 0;
    }
    // Options are tried before the positional argument. When a value is a separate argument, i has
    // to move past it, or the next round would take KEYFILE for MANIFEST.
    if (take_option("--expires", argc, argv, i, days) ||
        take_option("--key", argc, argv, i, key_file)) {
      continue;
    }
    if (!manifest && !arg.starts_with("-")) {
      manifest = std::string(arg);
      continue;
    }
    std::fprintf(stderr, "renew: unexpected argument '%s'\n\n%s", argv[i], RENEW_USAGE);
    return 2;
  }
  // Names only the first gap: `renew --key k` lacks two things and is told about MANIFEST.
  const char* missing = !manifest   ? "MANIFEST"
                        : !days     ? "--expires"
                        : !key_file ? "--key"
                                    : nullptr;
  if (missing != nullptr) {
    std::fprintf(stderr, "renew: %s is missing\n\n%s", missing, RENEW_USAGE);
    return 2;
  }
  const Result<SigningKey> key = SigningKey::load(*key_file);
  if (!key.ok()) {
    std::fprintf(stderr, "renew: %s\n", key.error().c_str());
    return 1;
  }
  const std::int64_t now = utc_seconds_now();
  // DAYS is passed on as the text typed, so a refusal of it arrives here as an error and ends with
  // status 1, not 2.
  const Result<std::string> expires = renew_manifest_file(*manifest, *days, now, key.value());
  if (!expires.ok()) {
    std::fprintf(stderr, "renew: %s\n", expires.error().c_str());
    return 1;
  }
  std::printf("Renewed %s: it expires at %s. Upload %s.sig, then %s.\n", manifest->c_str(),
              expires.value().c_str(), manifest->c_str(), manifest->c_str());
  return 0;
}

}  // namespace ombrel
