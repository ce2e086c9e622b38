#pragma once
// The one way ombrel-cli prints: every text, whichever command or message it comes from, leaves
// without the credentials of any server address in it (terminals are logged and shared), so a
// command cannot forget the filter on one of its lines.

#include <cstdio>

namespace ombrel {

// printf's formatting, the credentials filter over the whole text, then `stream`.
__attribute__((format(printf, 2, 3))) void print_to(std::FILE* stream, const char* format, ...);

}  // namespace ombrel
