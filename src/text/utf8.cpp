#include "text/utf8.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace ombrel {

Utf8Char decode_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const Utf8Lead lead = utf8_lead(p[0]);
  if (lead.continuation == 0) return {p[0], 1, true};
  const auto length = static_cast<std::size_t>(lead.continuation + 1);
  // A bad lead byte or a character cut off by the end of the text gives the default result:
  // invalid, length 1. This check must come before p[1] is read.
  if (lead.continuation < 0 || text.size() < length) return {};
  if (p[1] < lead.first_min || p[1] > lead.first_max) return {};
  // The shift leaves just the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // C3 A9 becomes (0x03 << 6) | 0x29 = U+00E9.
  char32_t cp = p[0] & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  return {cp, length, true};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    // ASCII runs eight bytes at a time: most texts are paths and digests.
    std::uint64_t word = 0;
    while (text.size() >= sizeof word) {
      // Copying avoids an unaligned read; the mask then tests the top bit of all eight bytes at
      // once, whatever the byte order.
      std::memcpy(&word, text.data(), sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      text.remove_prefix(sizeof word);
    }
    if (text.empty()) break;
    // Reached with fewer than eight bytes left, or with a non-ASCII byte somewhere in the next
    // eight; ASCII bytes before it are stepped over singly.
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const Utf8Char c = decode_utf8(text);
    if (!c.valid) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space character starting at `text[0]`, or 0 when there is none.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Char c = decode_utf8(text);
  return c.valid && is_white_space(c.code_point) ? c.length : 0;
}

// Length of the white-space character ending at the end of `text`, or 0 when there is none.
std::size_t trailing_space(std::string_view text) {
  // Three bytes are enough, since the highest white-space character is U+3000. Walking back stops
  // at the first byte that is not a continuation byte.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const auto first = static_cast<unsigned char>(text[text.size() - n]);
    if (n == 1 && first < 0x80) return is_white_space(first) ? 1 : 0;
    if ((first & 0xC0) != 0x80) {
      // The character must reach exactly to the end: for a space followed by a stray 0x80, the
      // decoded length is 1 but n is 2, so nothing is trimmed.
      return leading_space(text.substr(text.size() - n)) == n ? n : 0;
    }
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string escape_unprintable(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const Utf8Char c = decode_utf8(text.substr(i));
    // C1 controls (U+0080-U+009F) act on terminals like C0 ones: NEL breaks a line, CSI
    // starts an escape sequence. They are shown as their two bytes, \xC2\x85.
    const bool control =
        byte < 0x20 || byte == 0x7F || (c.code_point >= 0x80 && c.code_point <= 0x9F);
    if (c.valid && !control) {
      out.append(text.substr(i, c.length));
    } else {
      for (std::size_t k = 0; k < c.length; ++k) {
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
      }
    }
    i += c.length;
  }
  return out;
}

// The number of payload bits picks the form: U+20AC needs three bytes and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ombrel
