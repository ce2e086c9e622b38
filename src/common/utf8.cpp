/*
 * Checks, trims and writes UTF-8 directly on the bytes, without converting whole texts. The
 * validator walks forward one sequence at a time. Trimming peels one character at a time off each
 * end: trailing_space steps back to a lead byte and hands the tail to leading_space, which does
 * the decoding for both ends. append_utf8 does not check its code point, so the caller must keep
 * to the range the header gives.
 */
#include "common/utf8.h"

namespace ombrel {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    // These bounds apply to the second byte only. Raising lo after E0 or F0 shuts out overlong
    // forms; lowering hi after ED shuts out surrogates, and after F4 anything above U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The lead byte is counted in end - p, so a sequence needs more than `extra` bytes left. The
    // reads of p[1] and beyond rely on this.
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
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
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (text.empty()) return 0;
  if (p[0] < 0x80) return is_white_space(p[0]) ? 1 : 0;
  std::size_t n = 0;
  char32_t c = 0;
  if ((p[0] & 0xE0) == 0xC0) {
    n = 2;
    c = p[0] & 0x1Fu;
  } else if ((p[0] & 0xF0) == 0xE0) {
    n = 3;
    c = p[0] & 0x0Fu;
  } else {
    return 0;  // every white-space character fits in three bytes
  }
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0 and ends as
    // 0x3000.
    c = (c << 6) | (p[i] & 0x3Fu);
  }
  // C0 A0 would decode to 0x20, a space, but lies below 0x80 and is refused.
  const char32_t smallest = n == 2 ? 0x80 : 0x800;  // overlong forms are not characters
  return c >= smallest && is_white_space(c) ? n : 0;
}

// Length of the white-space character ending at the end of `text`, or 0 when there is none.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const auto first = static_cast<unsigned char>(text[text.size() - n]);
    if (n == 1 && first < 0x80) return is_white_space(first) ? 1 : 0;
    if ((first & 0xC0) != 0x80) {
      // The decoded length must be exactly n. For a space followed by a stray continuation byte it
      // is 1 rather than 2, so nothing is trimmed.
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

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC.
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
