#include "public_keys.h"

#include <cstdio>
#include <optional>

#include "crypto/signature.h"
#include "options.h"
#include "printed_text.h"
#include "terminal_text.h"
#include "text/utf8.h"

namespace ombrel {

bool take_public_key(const char* command, int argc, char** argv, int& i,
                     std::vector<std::string>& keys, bool& bad) {
  std::optional<std::string> key;
  if (!take_option("--public-key", argc, argv, i, key)) return false;
  if (const Result<std::string> raw = decode_public_key(*key); !raw.ok()) {
    print_to(stderr, "%s: --public-key '%s' is not an Ed25519 public key: %s\n", command,
             escape_unprintable(*key).c_str(), raw.error().c_str());
    bad = true;
  } else {
    keys.push_back(*key);
  }
  return true;
}

std::function<void(const std::string&)> print_refusal(const char* command) {
  return [command](const std::string& cause) {
    print_to(stderr, "%s: the manifest's signature was refused: %s\n", command,
             terminal_text(cause).c_str());
  };
}

}  // namespace ombrel
