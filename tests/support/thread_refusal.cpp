#include "support/thread_refusal.h"

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ombrel::test {

void refuse_new_threads() {
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    std::fputs("cannot become an unprivileged user\n", stderr);
    std::_Exit(3);
  }
  // A limit of 0 refuses a thread however many processes the user already has.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
    std::fputs("cannot set the process limit\n", stderr);
    std::_Exit(3);
  }
}

}  // namespace ombrel::test
