#include "text/float_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ombrel {

// Nothing in the launcher changes LC_NUMERIC, so strtod and snprintf use "." as the decimal point.
ParsedFloat parse_double(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || copy.empty()) return {0.0, FloatParse::Invalid};
  if (errno == ERANGE) {
    if (std::isinf(value)) return {value, FloatParse::Overflow};
    return {value, FloatParse::Underflow};
  }
  return {value, FloatParse::Ok};
}

std::string shortest_scientific(double value) {
  char buffer[64];
  for (int precision = 0; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

}  // namespace ombrel
