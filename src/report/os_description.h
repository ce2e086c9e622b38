#pragma once

#include <string>

namespace ombrel {

// The operating system as it names itself ("Darwin 23.4.0 arm64"), for the log; "unknown system"
// when it will not say.
[[nodiscard]] std::string os_description();

}  // namespace ombrel
