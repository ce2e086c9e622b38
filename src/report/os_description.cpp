/*
 * Joins the system name, release and machine type that uname fills in, separated by spaces.
 */
#include "report/os_description.h"

#include <sys/utsname.h>

#include <fmt/format.h>

namespace ombrel {

std::string os_description() {
  struct utsname names {};
  if (::uname(&names) != 0) return "unknown system";
  return fmt::format("{} {} {}", names.sysname, names.release, names.machine);
}

}  // namespace ombrel
