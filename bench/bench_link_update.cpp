// bench_link_update [CA-FILE]: one update run as `ombrel-cli update` makes it (the same engine,
// environment variables, data folder and launcher.log), trusting CA-FILE as well: the link
// bench's HTTPS server has a throwaway certificate that no system trusts. Prints "Ready" or
// "Failed: <message>"; exit status 0 or 1.
#include <cstdio>
#include <memory>

#include "report/event_log.h"
#include "startup/locations.h"
#include "state/launcher_state.h"
#include "update/update_worker.h"

int main(int argc, char** argv) {
  using namespace ombrel;
  UpdateRequest request{make_state(initial_state()), std::nullopt, false, false};
  request.run_self_update = false;
  if (argc > 1) request.http.ca_file = argv[1];
  request.events = std::make_shared<EventLog>(data_dir());
  update_thread_body(request);
  const LauncherState s = snapshot(request.state);
  if (s.phase == Phase::Ready) {
    std::puts("Ready");
    return 0;
  }
  std::printf("Failed: %s\n", s.message.c_str());
  return 1;
}
