#pragma once
// Amounts of bytes as the launcher and ombrel-cli print them, one decimal: MB = 1,048,576 bytes
// and GB = 1,024 MB. Every printed size goes through here, so the log, the command line and the
// window never disagree on what "1.0 MB" means.

#include <cstdint>
#include <string>

namespace ombrel {

enum class SizeUnits {
  Megabytes,      // "1536.0 MB": the log and the command line
  UpToGigabytes,  // "1.5 GB" from 1,024 MB on: what players read
};

// "12.3 MB" (or "1.5 GB"); a rate is a size per second plus "/s".
[[nodiscard]] std::string size_text(double bytes, SizeUnits units = SizeUnits::Megabytes);
[[nodiscard]] inline std::string size_text(std::uint64_t bytes,
                                           SizeUnits units = SizeUnits::Megabytes) {
  return size_text(static_cast<double>(bytes), units);
}

// The megabytes alone, "12.3", for texts that name the unit once ("12.3 / 150.0 MB").
[[nodiscard]] std::string megabyte_figure(double bytes);

}  // namespace ombrel
