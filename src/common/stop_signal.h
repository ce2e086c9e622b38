#pragma once
// A request to stop, shared by a running job and its owner: set once by the owner, read by the
// job at the points where stopping is safe.

#include <atomic>
#include <string_view>

namespace ombrel {

class StopSignal {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

// What a job that stopped on request gives as its error.
inline constexpr std::string_view STOPPED_TEXT = "stopped";

}  // namespace ombrel
