#pragma once

#include <string>
#include <string_view>

namespace ombrel {

// `what` with OpenSSL's reason for the latest failure on this thread, and the thread's error
// queue emptied so that an old failure never shows up under a later one.
[[nodiscard]] std::string openssl_error(std::string_view what);

}  // namespace ombrel
