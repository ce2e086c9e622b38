#include "common/system_error.h"

#include <cstring>

namespace ombrel {

std::string system_error_text(int error_number) {
  // strerror_r has two incompatible forms; the text is copied at once.
  return std::strerror(error_number);
}

}  // namespace ombrel
