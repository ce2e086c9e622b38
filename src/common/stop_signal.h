#pragma once
// A request to stop, shared by a running job and its owner: set once by the owner, read by the
// job at the points where stopping is safe.

#include <atomic>

namespace ombrel {

class StopSignal {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace ombrel
