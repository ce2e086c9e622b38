#pragma once
// The --public-key option that update, verify and audit share, and how they report a refused
// manifest signature.

#include <functional>
#include <string>
#include <vector>

namespace ombrel {

// Takes "--public-key BASE64" (or "=BASE64") at argv[i] into `keys`; false when argv[i] is
// another argument. A value that is not an Ed25519 public key is reported on standard error and
// sets `bad`.
bool take_public_key(const char* command, int argc, char** argv, int& i,
                     std::vector<std::string>& keys, bool& bad);

// Prints the precise cause of a refused manifest signature on standard error.
[[nodiscard]] std::function<void(const std::string&)> print_refusal(const char* command);

}  // namespace ombrel
