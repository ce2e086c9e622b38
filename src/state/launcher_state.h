#pragma once
// The one record shared by the update worker and the window, behind one mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "state/shared_texts.h"

namespace ombrel {

enum class Phase : std::uint8_t {
  Checking = 0,
  Downloading = 1,
  Ready = 2,
  Failed = 3,
  Restarting = 4,
  Setup = 5,
};

struct LauncherState {
  std::string message;
  std::string game_version;
  // Shared by the record's copies: the worker's many progress writes each give the window a
  // copy, and the news may be megabytes.
  SharedTexts patch_notes;
  std::string notice;
  std::optional<std::string> game_executable;
  std::uint64_t downloaded_bytes = 0;
  // The part of downloaded_bytes a patch took from local files: in place, but not received.
  std::uint64_t reused_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t required_bytes = 0;
  Phase phase = Phase::Checking;

  bool operator==(const LauncherState&) const = default;
};

[[nodiscard]] LauncherState initial_state();

// The mutex-guarded record. A C++ mutex forgets a holder that left by an exception; this one
// remembers it ("poisoned"): from then on reads give initial_state and writes are skipped.
class SharedState {
 public:
  explicit SharedState(LauncherState initial) : state_(std::move(initial)) {}

  // Runs `change` on the record under the lock. Skipped (returns false) when poisoned; an
  // exception thrown by `change` poisons the lock and is rethrown.
  template <class F>
  bool write(F&& change) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    ++revision_;
    try {
      change(state_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  // A copy, only when the record may have changed since revision `seen` (which is updated):
  // a window that redraws an unchanged record copies nothing, and a copy shares the notes.
  [[nodiscard]] std::optional<LauncherState> copy_if_newer(std::uint64_t& seen) const {
    std::lock_guard lock(mutex_);
    if (seen == revision_) return std::nullopt;
    seen = revision_;
    if (poisoned_) return initial_state();
    return state_;
  }

  [[nodiscard]] LauncherState copy() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return initial_state();
    return state_;
  }

  [[nodiscard]] bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  LauncherState state_;
  bool poisoned_ = false;
  std::uint64_t revision_ = 1;  // counts writes; starts above a reader's "never seen" 0
};

using StateHandle = std::shared_ptr<SharedState>;

[[nodiscard]] StateHandle make_state(LauncherState initial);
[[nodiscard]] LauncherState snapshot(const StateHandle& state);

}  // namespace ombrel
