#pragma once
// Unicode character data for normalization and case folding, generated into unicode_tables.cpp
// by tools/unicode/make_tables.py. Every table is sorted by its first field.

#include <cstdint>
#include <span>
#include <string_view>

namespace ombrel::unicode {

// Code points first..last have this nonzero canonical combining class; all others have 0.
struct CombiningClassRange {
  char32_t first;
  char32_t last;
  std::uint8_t combining_class;
};

// `code_point` maps to `length` code points starting at `offset` of the matching data table.
struct Mapping {
  char32_t code_point;
  std::uint16_t offset;
  std::uint8_t length;
};

// `first` followed by `second` composes canonically into `composite` (a primary composite).
struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

[[nodiscard]] std::string_view ucd_version();
[[nodiscard]] std::span<const CombiningClassRange> combining_classes();
// Full canonical decompositions (applied recursively already); Hangul syllables are not listed.
[[nodiscard]] std::span<const Mapping> decompositions();
[[nodiscard]] std::span<const char32_t> decomposition_data();
// Excludes composition exclusions, singletons and non-starter decompositions; Hangul not listed.
[[nodiscard]] std::span<const Composition> compositions();
// Full case folding (CaseFolding.txt status C and F).
[[nodiscard]] std::span<const Mapping> case_foldings();
[[nodiscard]] std::span<const char32_t> case_folding_data();

}  // namespace ombrel::unicode
