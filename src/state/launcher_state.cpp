/*
 * Builds the starting record, wraps it in a shared handle, and copies it out for readers.
 */
#include "state/launcher_state.h"

namespace ombrel {

LauncherState initial_state() {
  LauncherState s;
  s.message = "Checking for updates…";
  return s;
}

StateHandle make_state(LauncherState initial) {
  return std::make_shared<SharedState>(std::move(initial));
}

LauncherState snapshot(const StateHandle& state) {
  return state->copy();
}

}  // namespace ombrel
