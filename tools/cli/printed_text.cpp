#include "printed_text.h"

#include <cstdarg>
#include <string>

#include "text/credentials.h"

namespace ombrel {

void print_to(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list measuring;
  va_copy(measuring, args);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    (void)std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  const std::string filtered = without_credentials(text);
  (void)std::fwrite(filtered.data(), 1, filtered.size(), stream);
}

}  // namespace ombrel
