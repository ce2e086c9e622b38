// `ombrel-cli keygen`: a new release signing key for the studio.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "options.h"
#include "printed_text.h"
#include "studio/signing_key.h"

namespace ombrel {

namespace {

constexpr const char* KEYGEN_USAGE =
    "Usage: ombrel-cli keygen --out FILE\n"
    "       ombrel-cli keygen --public-from KEYFILE\n"
    "\n"
    "Makes a new Ed25519 release signing key. The private key is written to FILE (PEM, mode\n"
    "0600; an existing FILE is never replaced) and the public key is printed on standard output\n"
    "as one line of base64, the form that -DOMBREL_RELEASE_KEYS and 'ombrel-cli update\n"
    "--public-key' take.\n"
    "\n"
    "Keep FILE off the build machines and out of every repository: whoever has it can publish\n"
    "releases that the launcher installs.\n"
    "\n"
    "With --public-from, no key is made: the public key of the private key in KEYFILE is\n"
    "printed again, in the same form.\n"
    "\n"
    "Options:\n"
    "  --out FILE   where to write the private key\n"
    "  --public-from KEYFILE\n"
    "               print the public key of an existing private key\n"
    "  -h, --help   show this text\n";

}  // namespace

int run_keygen_command(int argc, char** argv) {
  std::optional<std::string> out;
  std::optional<std::string> public_from;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", KEYGEN_USAGE);
      return 0;
    }
    if (take_option("--out", argc, argv, i, out) ||
        take_option("--public-from", argc, argv, i, public_from)) {
      continue;
    }
    print_to(stderr, "keygen: unexpected argument '%s'\n\n%s", argv[i], KEYGEN_USAGE);
    return 2;
  }
  if (public_from) {
    if (out) {
      print_to(stderr, "keygen: --out and --public-from do not go together\n\n%s", KEYGEN_USAGE);
      return 2;
    }
    const Result<SigningKey> key = SigningKey::load(*public_from);
    if (!key.ok()) {
      print_to(stderr, "keygen: %s\n", key.error().c_str());
      return 1;
    }
    const std::string public_key = key->public_key_base64();
    if (public_key.empty()) {
      print_to(stderr, "keygen: cannot read the public key of %s\n", public_from->c_str());
      return 1;
    }
    print_to(stdout, "%s\n", public_key.c_str());
    return 0;
  }
  if (!out || out->empty()) {
    print_to(stderr, "keygen: --out is missing\n\n%s", KEYGEN_USAGE);
    return 2;
  }
  const Result<std::string> public_key = create_signing_key_file(*out);
  if (!public_key.ok()) {
    print_to(stderr, "keygen: %s\n", public_key.error().c_str());
    return 1;
  }
  print_to(stderr,
           "Wrote the private key to %s (mode 0600). Its public key, for "
           "-DOMBREL_RELEASE_KEYS:\n",
           out->c_str());
  print_to(stdout, "%s\n", public_key.value().c_str());
  return 0;
}

}  // namespace ombrel
