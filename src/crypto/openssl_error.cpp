/*
 * Adds OpenSSL's newest queued error to a message; the code is peeked first because clearing the
 * queue would lose it.
 */
#include "crypto/openssl_error.h"

#include <openssl/err.h>

#include <fmt/format.h>

namespace ombrel {

std::string openssl_error(std::string_view what) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  return fmt::format("{} ({})", what, reason);
}

}  // namespace ombrel
