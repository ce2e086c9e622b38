#pragma once
// Texts from the server, the disk or the engine as ombrel-cli prints them: without the
// credentials of any server address (terminals are logged and shared), and escaped, so a name can
// neither end a line nor move the cursor.

#include <string>
#include <string_view>

#include "text/credentials.h"
#include "text/utf8.h"

namespace ombrel {

[[nodiscard]] inline std::string terminal_text(std::string_view text) {
  return escape_unprintable(without_credentials(text));
}

}  // namespace ombrel
