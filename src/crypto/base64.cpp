/*
 * Converts between bytes and base64 text, three bytes to four characters. Encoding indexes
 * ALPHABET with six-bit pieces; decoding goes back through VALUES, a reverse table built from the
 * same alphabet at compile time, so the two directions cannot disagree. The decoder checks length
 * first, then each character, then the leftover bits, and gives no partial output on an error.
 */
#include "crypto/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace ombrel {

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the real values 0 to 63, so one table lookup both checks and translates a
// character.
constexpr std::uint8_t NOT_BASE64 = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(NOT_BASE64);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> VALUES = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
        static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[group >> 18];
    out += ALPHABET[(group >> 12) & 63];
    out += ALPHABET[(group >> 6) & 63];
    out += ALPHABET[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain. The missing low bits stay zero, which is the fill base64_decode
    // insists on.
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += ALPHABET[group >> 18];
    out += ALPHABET[(group >> 12) & 63];
    out += rest == 2 ? ALPHABET[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Error{fmt::format("{} characters, not a multiple of 4", text.size())};
  }
  std::size_t padding = 0;
  // A non-empty text has at least four characters after the length check, so size() - 2 is a valid
  // index.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // Only the padding at the very end is set aside. Any other "=" reaches the table and is refused,
  // as in "A===", where the one at position 1 is reported.
  const std::size_t data_chars = text.size() - padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::uint8_t value = VALUES[static_cast<unsigned char>(text[i])];
    if (value == NOT_BASE64) {
      const auto byte = static_cast<unsigned char>(text[i]);
      return Error{
          byte >= 0x20 && byte < 0x7f
              ? fmt::format("'{}' at position {} is not a base64 character", text[i], i)
              : fmt::format("byte 0x{:02x} at position {} is not a base64 character", byte, i)};
    }
    // Older bits are shifted out at the top of the unsigned value; only the lowest bit_count bits
    // are still unused.
    bits = (bits << 6) | value;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      // "QQ==" gives 16 twice, so bits is 1040: 1040 >> 4 is 65, "A", and the four bits left are
      // zero. "QR==" gives 1041, leaves a 1 and is refused below.
      out += static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  // What is left over must be the zero fill of the last character.
  if ((bits & ((1u << bit_count) - 1)) != 0) return Error{"unused bits at the end are not zero"};
  return out;
}

}  // namespace ombrel
