#pragma once
// One update run per data folder: two runs writing the same files leave damage that the
// verification cache then vouches for. The lock is the kernel's, so a crashed run releases it.

#include <string>

#include "common/file.h"
#include "common/result.h"
#include "formats/data_folder.h"

namespace ombrel {

inline constexpr std::string_view ANOTHER_RUN_TEXT =
    "Another update is running for this game; try again once it has finished.";

// Held for as long as the object lives.
class RunLock {
 public:
  RunLock() = default;
  // `remove_at_release`: the lock file's path when the lock takes its file away again.
  explicit RunLock(UniqueFd fd, std::string remove_at_release = {})
      : fd_(std::move(fd)), remove_at_release_(std::move(remove_at_release)) {}
  ~RunLock() { release(); }
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Lets go before the object does (before the restarted launcher takes the folder over).
  void release();
  // Whether a lock is held (a run on a read-only file system may hold none).
  [[nodiscard]] bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
  std::string remove_at_release_;
};

// Takes the data folder's lock, creating the folder and the lock file as needed (or opening an
// existing one for reading where it cannot be written). Fails with ANOTHER_RUN_TEXT when another
// run holds it, and with "cannot lock …" when no lock file can be opened, unless the data folder
// is on a read-only file system: then nobody can write there and the run goes on without a
// lock.
[[nodiscard]] Result<RunLock> lock_data_folder(const std::string& data_dir);

// Takes the game folder's own lock, GAME_LOCK_FILE at its top, which keeps out runs from any data
// folder (another account, a read-only data folder). The file is removed when the lock is let
// go. Fails with ANOTHER_RUN_TEXT when another run holds it. Where no lock file can be had there
// (a folder the run cannot write to), the run goes on under `data_folder_locked` alone, or on a
// read-only file system, where it can write nothing; otherwise it fails with "cannot lock …".
[[nodiscard]] Result<RunLock> lock_game_folder(const std::string& game_folder,
                                               bool data_folder_locked);

// A reader's hold on the lock files those take, so no run changes files while it reads; readers
// share it. Only an existing regular file is opened (none is made, a FIFO is never waited on):
// where there is none, or it cannot be read, no run has ever locked there and nothing is held.
// Fails with ANOTHER_RUN_TEXT while a run holds the lock.
[[nodiscard]] Result<RunLock> share_data_folder_lock(const std::string& data_dir);
[[nodiscard]] Result<RunLock> share_game_folder_lock(const std::string& game_folder);

}  // namespace ombrel
