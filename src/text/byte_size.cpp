#include "text/byte_size.h"

#include <fmt/format.h>

namespace ombrel {

namespace {

// Powers of two: dividing by them is exact, so the order of the divisions never changes a digit.
constexpr double BYTES_PER_MB = 1024.0 * 1024.0;
constexpr double MB_PER_GB = 1024.0;

}  // namespace

std::string size_text(double bytes, SizeUnits units) {
  const double megabytes = bytes / BYTES_PER_MB;
  if (units == SizeUnits::UpToGigabytes && megabytes >= MB_PER_GB) {
    return fmt::format("{:.1f} GB", megabytes / MB_PER_GB);
  }
  return fmt::format("{:.1f} MB", megabytes);
}

std::string megabyte_figure(double bytes) {
  return fmt::format("{:.1f}", bytes / BYTES_PER_MB);
}

}  // namespace ombrel
