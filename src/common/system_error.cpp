#include "common/system_error.h"

#include <system_error>

namespace ombrel {

std::string system_error_text(int error_number) {
  // Called from several threads at once: strerror may share one buffer between them, so its text
  // can change before it is copied; the category's message is made for each call.
  return std::generic_category().message(error_number);
}

}  // namespace ombrel
