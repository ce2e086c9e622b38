// install.json parsing on arbitrary bytes; what parses must write and parse back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/local_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ombrel::Result<std::string> parsed = ombrel::parse_install_config(text);
  if (!parsed.ok()) return 0;
  const std::string written = ombrel::install_config_text(parsed.value());
  const ombrel::Result<std::string> reparsed = ombrel::parse_install_config(written);
  if (!reparsed.ok() || reparsed.value() != parsed.value()) std::abort();
  return 0;
}
