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

// Takes the data folder's lock, creating the folder and the lock file as needed (or opening an
// existing one for reading where it cannot be written). Fails with ANOTHER_RUN_TEXT when another
// run holds it, and with "cannot lock …" when no lock file can be opened, unless the data folder
// is on a read-only file system: then nobody can write there and the run goes on without a
// lock.
[[nodiscard]] Result<RunLock> lock_data_folder(const std::string& data_dir);

}  // namespace ombrel
