// Placeholder until the publish command is written; it refuses to run rather than pretend.
#include <cstdio>

#include "commands.h"

namespace ombrel {

int run_publish_command(int /*argc*/, char** /*argv*/) {
  std::fputs("publish: not built yet\n", stderr);
  return 2;
}

}  // namespace ombrel
