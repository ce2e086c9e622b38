// The one byte formatter at its edges: where a decimal turns over, where megabytes become
// gigabytes, and amounts far beyond a game's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "text/byte_size.h"

namespace ombrel {
namespace {

TEST(SizeText, Boundaries) {
  const struct {
    const char* name;
    std::uint64_t bytes;
    const char* megabytes;
    const char* up_to_gigabytes;
  } rows[] = {
      {"nothing", 0, "0.0 MB", "0.0 MB"},
      {"one byte", 1, "0.0 MB", "0.0 MB"},
      // 0.05 MB is 52,428.8 bytes.
      {"just under a twentieth", 52'428, "0.0 MB", "0.0 MB"},
      {"just over a twentieth", 52'429, "0.1 MB", "0.1 MB"},
      // A million bytes is not a megabyte here, but rounds to one.
      {"a byte short of a million", 999'999, "1.0 MB", "1.0 MB"},
      {"a million", 1'000'000, "1.0 MB", "1.0 MB"},
      // Exact halves round to even, as the C library's printf does.
      {"a quarter", 262'144, "0.2 MB", "0.2 MB"},
      {"three quarters", 786'432, "0.8 MB", "0.8 MB"},
      {"one megabyte", 1'048'576, "1.0 MB", "1.0 MB"},
      {"just under 1.05", 1'101'004, "1.0 MB", "1.0 MB"},
      {"just over 1.05", 1'101'005, "1.1 MB", "1.1 MB"},
      {"a byte short of 1024 MB", 1'073'741'823, "1024.0 MB", "1024.0 MB"},
      {"1024 MB", 1'073'741'824, "1024.0 MB", "1.0 GB"},
      // 1.05 GB is 1,127,428,915.2 bytes.
      {"just under 1.05 GB", 1'127'428'915, "1075.2 MB", "1.0 GB"},
      {"just over 1.05 GB", 1'127'428'916, "1075.2 MB", "1.1 GB"},
      {"1.25 GB", 1'342'177'280, "1280.0 MB", "1.2 GB"},
      {"the largest count", std::numeric_limits<std::uint64_t>::max(), "17592186044416.0 MB",
       "17179869184.0 GB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(size_text(row.bytes), row.megabytes);
    EXPECT_EQ(size_text(row.bytes, SizeUnits::Megabytes), row.megabytes);
    EXPECT_EQ(size_text(row.bytes, SizeUnits::UpToGigabytes), row.up_to_gigabytes);
  }
}

// Rates and estimates are fractions of a byte; a figure is the size without its unit.
TEST(SizeText, FractionsAndFigures) {
  EXPECT_EQ(size_text(0.5), "0.0 MB");
  EXPECT_EQ(size_text(1'572'864.0), "1.5 MB");
  EXPECT_EQ(size_text(1.5 * 1024 * 1'048'576.0, SizeUnits::UpToGigabytes), "1.5 GB");
  EXPECT_EQ(megabyte_figure(0.0), "0.0");
  EXPECT_EQ(megabyte_figure(61'400'000.0), "58.6");
  // Never gigabytes: the text names the unit once, as MB.
  EXPECT_EQ(megabyte_figure(2'147'483'648.0), "2048.0");
}

}  // namespace
}  // namespace ombrel
