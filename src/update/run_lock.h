#pragma once
// One update run per data folder: two runs writing the same files leave damage that the
// verification cache then vouches for. The lock is the kernel's, so a crashed run releases it.

#include <string>

#include "common/file.h"
#include "common/result.h"

namespace ombrel {

inline constexpr std::string_view RUN_LOCK_FILE = "update.lock";
inline constexpr std::string_view ANOTHER_RUN_TEXT =
    "Another update is running for this game; try again once it has finished.";

// Held for as long as the object lives.
class RunLock {
 public:
  RunLock() = default;
  explicit RunLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // Lets go before the object does (before the restarted launcher takes the folder over).
  void release() { (void)fd_.close(); }

 private:
  UniqueFd fd_;
};

// Takes the data folder's lock, creating the folder and the lock file as needed. Fails with
// ANOTHER_RUN_TEXT when another run holds it. A folder where no lock file can be made (read-only)
// gives a run without a lock: nothing can be written there by anyone.
[[nodiscard]] Result<RunLock> lock_data_folder(const std::string& data_dir);

}  // namespace ombrel
