#pragma once

#include <string>

namespace ombrel {

// The system's description of an errno value.
[[nodiscard]] std::string system_error_text(int error_number);

}  // namespace ombrel
