// Checks NFD and NFC against the Unicode Consortium's NormalizationTest.txt, read from standard
// input: every listed line, and every other code point, which both forms must leave alone.
// Prints each failing line, then "N passed, M failed"; exits 1 when any failed.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "text/unicode_normalization.h"

namespace {

using ombrel::unicode::nfc;
using ombrel::unicode::nfd;

std::u32string parse_column(const std::string& text) {
  std::u32string out;
  std::istringstream in(text);
  std::string hex;
  while (in >> hex) out += static_cast<char32_t>(std::stoul(hex, nullptr, 16));
  return out;
}

}  // namespace

int main() {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::unordered_set<char32_t> listed;  // Part 1's single code points
  bool in_part1 = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("@Part", 0) == 0) {
      in_part1 = line.rfind("@Part1", 0) == 0;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::u32string> c;
    std::istringstream fields(line);
    std::string column;
    while (c.size() < 5 && std::getline(fields, column, ';')) c.push_back(parse_column(column));
    if (c.size() != 5) {
      std::cerr << "unreadable line: " << line << "\n";
      return 2;
    }
    if (in_part1 && c[0].size() == 1) listed.insert(c[0][0]);
    // The invariants the file states for columns c1..c5 (here c[0]..c[4]).
    const bool ok = c[1] == nfc(c[0]) && c[1] == nfc(c[1]) && c[1] == nfc(c[2]) &&
                    c[3] == nfc(c[3]) && c[3] == nfc(c[4]) && c[2] == nfd(c[0]) &&
                    c[2] == nfd(c[1]) && c[2] == nfd(c[2]) && c[4] == nfd(c[3]) &&
                    c[4] == nfd(c[4]);
    if (ok) {
      ++passed;
    } else {
      ++failed;
      std::cerr << "failed: " << line << "\n";
    }
  }
  if (listed.empty()) {
    std::cerr << "no Part 1 in the input: is it NormalizationTest.txt?\n";
    return 2;
  }
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || listed.count(cp) != 0) continue;
    const std::u32string one(1, cp);
    if (nfc(one) == one && nfd(one) == one) {
      ++passed;
    } else {
      ++failed;
      std::fprintf(stderr, "failed: U+%04X changes although not listed\n",
                   static_cast<unsigned>(cp));
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
