// `ombrel-cli renew`: a new expiry for a published manifest, signed again; its files unchanged.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "options.h"
#include "printed_text.h"
#include "public_keys.h"
#include "studio/manifest_renewal.h"
#include "studio/signing_key.h"
#include "text/utc_time.h"

namespace ombrel {

namespace {

constexpr const char* RENEW_USAGE =
    "Usage: ombrel-cli renew MANIFEST --expires DAYS --key KEYFILE [--public-key BASE64]...\n"
    "                        [--allow-future-release-time]\n"
    "\n"
    "Sets the expiry of a published manifest to DAYS days from now and signs it again with the\n"
    "private key in KEYFILE: MANIFEST and MANIFEST.sig are both replaced. Only the value of its\n"
    "\"expires\" member changes (or the member is added); every other byte stays as it is (its\n"
    "files, its release time, members this version does not know). Launchers with release keys\n"
    "refuse a manifest an hour past its expiry, so renew (and upload both, the signature first)\n"
    "well before it.\n"
    "\n"
    "When MANIFEST.sig exists, KEYFILE must be the key that made it: launchers that accept the\n"
    "release now would refuse it signed with another key. Across a key change, name the public\n"
    "keys the players' launchers are built with in --public-key; a KEYFILE whose public key is\n"
    "one of them may then renew a release that the other key signed.\n"
    "\n"
    "Options:\n"
    "  --expires DAYS  days from now, 1 to 3650\n"
    "  --key KEYFILE   the private key (see 'ombrel-cli keygen')\n"
    "  --public-key BASE64\n"
    "                  a public key the players' launchers accept (may be repeated)\n"
    "  --allow-future-release-time\n"
    "                  sign even when the manifest's release time is more than an hour ahead\n"
    "                  of this machine's clock\n"
    "  -h, --help      show this text\n";

}  // namespace

int run_renew_command(int argc, char** argv) {
  std::optional<std::string> manifest, days, key_file;
  RenewOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", RENEW_USAGE);
      return 0;
    }
    if (arg == "--allow-future-release-time") {
      options.allow_future_release_time = true;
      continue;
    }
    if (take_option("--expires", argc, argv, i, days) ||
        take_option("--key", argc, argv, i, key_file)) {
      continue;
    }
    if (bool bad = false; take_public_key("renew", argc, argv, i, options.public_keys, bad)) {
      if (bad) return 2;
      continue;
    }
    if (!manifest && !arg.starts_with("-")) {
      manifest = std::string(arg);
      continue;
    }
    print_to(stderr, "renew: unexpected argument '%s'\n\n%s", argv[i], RENEW_USAGE);
    return 2;
  }
  const char* missing = !manifest   ? "MANIFEST"
                        : !days     ? "--expires"
                        : !key_file ? "--key"
                                    : nullptr;
  if (missing != nullptr) {
    print_to(stderr, "renew: %s is missing\n\n%s", missing, RENEW_USAGE);
    return 2;
  }
  const Result<SigningKey> key = SigningKey::load(*key_file);
  if (!key.ok()) {
    print_to(stderr, "renew: %s\n", key.error().c_str());
    return 1;
  }
  const std::int64_t now = utc_seconds_now();
  const Result<std::string> expires =
      renew_manifest_file(*manifest, *days, now, key.value(), options);
  if (!expires.ok()) {
    print_to(stderr, "renew: %s\n", expires.error().c_str());
    return 1;
  }
  print_to(stdout, "Renewed %s: it expires at %s. Upload %s.sig, then %s.\n", manifest->c_str(),
           expires.value().c_str(), manifest->c_str(), manifest->c_str());
  return 0;
}

}  // namespace ombrel
