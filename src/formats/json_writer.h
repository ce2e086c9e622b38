#pragma once
// Writing JSON text with one fixed escaping, so files we write have exact, stable bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel {

// Appends `text` as a JSON string: `"` and `\` escaped with a backslash; 0x08, 0x09, 0x0A,
// 0x0C, 0x0D as \b \t \n \f \r; other bytes below 0x20 as \u00xx (lower-case hex); all else,
// "/" and non-ASCII included, unchanged. Returns false and appends nothing when `text` is not
// valid UTF-8, which a JSON string cannot carry.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view text);

// Plain decimal: no sign, no leading zeros, no exponent.
void append_json_number(std::string& out, std::uint64_t value);

}  // namespace ombrel
