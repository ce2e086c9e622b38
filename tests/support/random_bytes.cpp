/*
 * Fills a string from a generator that depends on the seed alone, so a shorter result is a prefix
 * of a longer one.
 */
#include "support/random_bytes.h"

namespace ombrel::test {

std::string pseudo_random_bytes(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = seed;
  for (std::size_t at = 0; at < size; at += 8) {
    state += 0x9E3779B97F4A7C15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    z ^= z >> 31;
    // The second bound cuts the last word short: size 10 takes 8 bytes, then 2.
    for (std::size_t i = 0; i < 8 && at + i < size; ++i) {
      out[at + i] = static_cast<char>((z >> (8 * i)) & 0xFF);
    }
  }
  return out;
}

}  // namespace ombrel::test
