#pragma once

#include <string>
#include <string_view>

namespace ombrel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space (the White_Space property). Bytes
// that do not decode as UTF-8 count as ordinary characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace ombrel
