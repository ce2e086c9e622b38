#pragma once
// Detached Ed25519 signatures of release manifests: the text of a `manifest.json.sig` file and
// the check of one against the publisher's public keys.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ombrel {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;
// Far above the 89 bytes of a real signature file, so a hostile answer costs no memory.
inline constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = 4096;

// The 32 raw bytes of a public key given as base64, or why it is not one.
[[nodiscard]] Result<std::string> decode_public_key(std::string_view base64);

// A signature file's content: base64 of the 64 signature bytes and a final newline.
[[nodiscard]] std::string signature_file_text(std::string_view signature);

// The 64 signature bytes of a signature file, or what is wrong with it. White space at the end
// (the final newline, a CR LF from an editor) is allowed; anything else around the base64 is not.
[[nodiscard]] Result<std::string> parse_signature_file(std::string_view text);

// Whether `signature` (raw bytes) is one of `message` by any of `public_keys` (base64 each). The
// error is the precise cause, for the log: a malformed signature, or no key matching it (with
// any key that could not be used named, so a mistyped key is told apart from a foreign
// signature).
[[nodiscard]] Status verify_signature(std::string_view message, std::string_view signature,
                                      const std::vector<std::string>& public_keys);

}  // namespace ombrel
