#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel {

// How a strict UTF-8 character goes on after its first byte: `continuation` bytes follow (-1:
// the byte cannot begin a character), the first of them within [first_min, first_max], which
// rules out overlong forms, surrogates and code points above U+10FFFF; later ones 0x80–0xBF.
struct Utf8Lead {
  int continuation = -1;
  unsigned char first_min = 0x80;
  unsigned char first_max = 0xBF;
};

[[nodiscard]] constexpr Utf8Lead utf8_lead(unsigned char lead) {
  if (lead < 0x80) return {0};
  if (lead >= 0xC2 && lead <= 0xDF) return {1};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 1;  // bytes taken; 1 for a malformed byte
  bool valid = false;
};

// The character at the start of `text` (not empty), strictly decoded.
[[nodiscard]] Utf8Char decode_utf8(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space (the White_Space property). Bytes
// that do not decode as UTF-8 count as ordinary characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// `text` for a message or a terminal: bytes that are not UTF-8, and control characters (C0, DEL
// and C1, each byte of a C1 character: \xC2\x85), as \xNN, so a name can never end a line or
// move the cursor.
[[nodiscard]] std::string escape_unprintable(std::string_view text);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace ombrel
