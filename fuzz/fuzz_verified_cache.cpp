// verified.json parsing on arbitrary bytes; what parses must write and parse back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/local_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrel::Result<ombrel::VerifiedCache> parsed = ombrel::parse_verification_cache(text);
  if (!parsed.ok()) return 0;
  const std::string written = ombrel::verification_cache_text(parsed.value());
  const ombrel::Result<ombrel::VerifiedCache> reparsed = ombrel::parse_verification_cache(written);
  if (!reparsed.ok() || !(reparsed.value() == parsed.value())) std::abort();
  return 0;
}
