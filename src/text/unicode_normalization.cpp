#include "text/unicode_normalization.h"

#include <algorithm>
#include <optional>
#include <span>

#include "text/unicode_tables.h"

namespace ombrel::unicode {

namespace {

// Hangul syllables decompose and compose by arithmetic (Unicode chapter 3.12).
constexpr char32_t S_BASE = 0xAC00;
constexpr char32_t L_BASE = 0x1100;
constexpr char32_t V_BASE = 0x1161;
constexpr char32_t T_BASE = 0x11A7;
constexpr char32_t L_COUNT = 19;
constexpr char32_t V_COUNT = 21;
constexpr char32_t T_COUNT = 28;
constexpr char32_t N_COUNT = V_COUNT * T_COUNT;
constexpr char32_t S_COUNT = L_COUNT * N_COUNT;

int combining_class(char32_t c) {
  const auto ranges = combining_classes();
  const auto it =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t v, const CombiningClassRange& r) { return v < r.first; });
  if (it == ranges.begin()) return 0;
  const CombiningClassRange& range = *std::prev(it);
  return c <= range.last ? range.combining_class : 0;
}

std::span<const char32_t> find_mapping(std::span<const Mapping> table,
                                       std::span<const char32_t> data, char32_t c) {
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const Mapping& m, char32_t v) { return m.code_point < v; });
  if (it == table.end() || it->code_point != c) return {};
  return data.subspan(it->offset, it->length);
}

void append_decomposed(std::u32string& out, char32_t c) {
  if (c >= S_BASE && c < S_BASE + S_COUNT) {
    const char32_t index = c - S_BASE;
    out += L_BASE + index / N_COUNT;
    out += V_BASE + (index % N_COUNT) / T_COUNT;
    if (index % T_COUNT != 0) out += T_BASE + index % T_COUNT;
    return;
  }
  const auto mapped = find_mapping(decompositions(), decomposition_data(), c);
  if (mapped.empty()) {
    out += c;
  } else {
    out.append(mapped.begin(), mapped.end());
  }
}

// Canonical ordering: each run of non-starters sorted by combining class, stably.
void reorder(std::u32string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (combining_class(text[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && combining_class(text[end]) != 0) ++end;
    std::stable_sort(text.begin() + static_cast<std::ptrdiff_t>(i),
                     text.begin() + static_cast<std::ptrdiff_t>(end), [](char32_t a, char32_t b) {
                       return combining_class(a) < combining_class(b);
                     });
    i = end;
  }
}

std::optional<char32_t> compose_pair(char32_t first, char32_t second) {
  if (first >= L_BASE && first < L_BASE + L_COUNT && second >= V_BASE &&
      second < V_BASE + V_COUNT) {
    return S_BASE + ((first - L_BASE) * V_COUNT + (second - V_BASE)) * T_COUNT;
  }
  if (first >= S_BASE && first < S_BASE + S_COUNT && (first - S_BASE) % T_COUNT == 0 &&
      second > T_BASE && second < T_BASE + T_COUNT) {
    return first + (second - T_BASE);
  }
  const auto table = compositions();
  const auto it = std::lower_bound(table.begin(), table.end(), std::pair{first, second},
                                   [](const Composition& c, std::pair<char32_t, char32_t> v) {
                                     return std::pair{c.first, c.second} < v;
                                   });
  if (it == table.end() || it->first != first || it->second != second) return std::nullopt;
  return it->composite;
}

}  // namespace

std::u32string nfd(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : text) append_decomposed(out, c);
  reorder(out);
  return out;
}

// The canonical composition algorithm: a character joins the last starter unless a character
// of the same or a higher combining class, or a starter, stands between them.
std::u32string nfc(std::u32string_view text) {
  std::u32string s = nfd(text);
  if (s.empty()) return s;
  std::size_t starter = 0;
  int last_class = combining_class(s[0]) == 0 ? 0 : 256;  // a leading mark has nothing to join
  std::size_t kept = 1;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char32_t c = s[i];
    const int c_class = combining_class(c);
    const std::optional<char32_t> composite = compose_pair(s[starter], c);
    if (composite && (last_class < c_class || last_class == 0)) {
      s[starter] = *composite;
      continue;
    }
    if (c_class == 0) starter = kept;
    last_class = c_class;
    s[kept++] = c;
  }
  s.resize(kept);
  return s;
}

std::u32string case_fold(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    const auto mapped = find_mapping(case_foldings(), case_folding_data(), c);
    if (mapped.empty()) {
      out += c;
    } else {
      out.append(mapped.begin(), mapped.end());
    }
  }
  return out;
}

}  // namespace ombrel::unicode
