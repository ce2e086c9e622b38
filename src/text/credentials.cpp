#include "text/credentials.h"

#include <algorithm>

namespace ombrel {

namespace {

constexpr std::string_view DELIMITERS = "/?#";
constexpr std::string_view HIDDEN = "***";

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Whether the run of text starting at `start` follows "scheme:" and one to three slashes: the
// authority of an address, where everything before an "@" is the user and password.
bool follows_scheme(std::string_view text, std::size_t start) {
  std::size_t slashes = 0;
  std::size_t at = start;
  while (at > 0 && text[at - 1] == '/') {
    --at;
    ++slashes;
  }
  if (slashes == 0 || slashes > 3 || at == 0 || text[at - 1] != ':') return false;
  std::size_t name = at - 1;
  while (name > 0 && is_scheme_char(text[name - 1])) --name;
  while (name < at - 1 && !is_letter(text[name])) ++name;  // a scheme begins with a letter
  return name < at - 1;
}

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_opening(char c) {
  return c == '(' || c == '[' || c == '{' || c == '<' || c == '"' || c == '\'';
}

// One word of a run that follows no scheme: an address when a ":" comes before its last "@".
void append_word(std::string& out, std::string_view word, bool in_path) {
  const std::size_t at = word.rfind('@');
  std::size_t begin = 0;
  while (begin < word.size() && is_opening(word[begin])) ++begin;
  if (in_path || at == std::string_view::npos || at < begin ||
      word.substr(begin, at - begin).find(':') == std::string_view::npos) {
    out.append(word);
    return;
  }
  out.append(word.substr(0, begin));
  out.append(HIDDEN);
  out.append(word.substr(at));
}

// The run text[start, end), which holds no "/", "?" or "#" (nor does an authority).
void append_run(std::string& out, std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view run = text.substr(start, end - start);
  const std::size_t last_at = run.rfind('@');
  if (last_at == std::string_view::npos) {
    out.append(run);
    return;
  }
  if (follows_scheme(text, start)) {
    out.append(HIDDEN);
    out.append(run.substr(last_at));
    return;
  }
  // Without a scheme each word is an address of its own (libcurl takes no white space in one);
  // the first one is a path or a query when a "/", "?" or "#" comes right before it.
  std::size_t word = 0;
  while (word < run.size()) {
    std::size_t word_end = word;
    while (word_end < run.size() && !is_white(run[word_end])) ++word_end;
    append_word(out, run.substr(word, word_end - word), word == 0 && start > 0);
    std::size_t next = word_end;
    while (next < run.size() && is_white(run[next])) ++next;
    out.append(run.substr(word_end, next - word_end));
    word = next;
  }
}

}  // namespace

std::string without_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find_first_of(DELIMITERS, start), text.size());
    append_run(out, text, start, end);
    if (end == text.size()) break;
    out.push_back(text[end]);
    start = end + 1;
  }
  return out;
}

}  // namespace ombrel
