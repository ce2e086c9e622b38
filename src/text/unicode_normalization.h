#pragma once
// Canonical normalization (NFD, NFC) and full case folding of code-point strings, from the
// generated tables in unicode_tables.cpp. Code points above U+10FFFF pass through unchanged, as
// characters with no mappings, so callers can carry undecodable bytes through.

#include <string>
#include <string_view>

namespace ombrel::unicode {

[[nodiscard]] std::u32string nfd(std::u32string_view text);
[[nodiscard]] std::u32string nfc(std::u32string_view text);
// Full case folding (CaseFolding.txt C and F, not the Turkic T): "Straße" and "STRASSE" both
// become "strasse". The result is not normalized.
[[nodiscard]] std::u32string case_fold(std::u32string_view text);

}  // namespace ombrel::unicode
