#pragma once
// Base64 with the standard alphabet and padding (RFC 4648, section 4): how public keys and
// signatures travel as text.

#include <string>
#include <string_view>

#include "common/result.h"

namespace ombrel {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Strict: only the standard alphabet, padding to a multiple of four, no white space, and unused
// bits zero, so every byte string has exactly one accepted spelling.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

}  // namespace ombrel
