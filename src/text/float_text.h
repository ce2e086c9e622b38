#pragma once
// Decimal text of doubles, on what every C library has: the floating-point forms of
// std::from_chars and std::to_chars are missing from the standard libraries of older macOS.

#include <string>
#include <string_view>

namespace ombrel {

enum class FloatParse { Ok, Overflow, Underflow, Invalid };

struct ParsedFloat {
  double value = 0.0;
  FloatParse outcome = FloatParse::Invalid;
};

// The whole of `text` as a decimal number (the caller has checked its syntax).
[[nodiscard]] ParsedFloat parse_double(std::string_view text);

// The shortest "d.ddde+XX" form that reads back as exactly `value` (finite values only).
[[nodiscard]] std::string shortest_scientific(double value);

}  // namespace ombrel
