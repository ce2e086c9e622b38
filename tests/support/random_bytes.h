#pragma once
// Reproducible bytes that look random to a chunker or a compressor: splitmix64 from a seed, each
// output as 8 little-endian bytes (the same stream is easy to make in any language, so expected
// values can be computed outside this code).

#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrel::test {

[[nodiscard]] std::string pseudo_random_bytes(std::uint64_t seed, std::size_t size);

}  // namespace ombrel::test
