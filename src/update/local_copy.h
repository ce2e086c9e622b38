#pragma once
// A release file built from an installed file that holds the same bytes (a file moved to another
// folder, a second copy under another name) instead of downloading it again.

#include <string>

#include "common/result.h"
#include "common/stop_signal.h"
#include "update/download.h"

namespace ombrel {

struct LocalCopyOutcome {
  Status status = Status::success();  // success: target.temp_path holds exactly the expected bytes
  bool cloned = false;                // the blocks are shared with the source
};

// Builds target.temp_path from the installed file at `source_path`, believed to hold the bytes of
// target.expected_sha256 / *target.expected_size: a clone where the file system offers one, else a
// copy; either way the result is read and hashed (a source changed behind the verification cache,
// same size and time, other bytes, must never give a wrong file). Success only when the size and
// SHA-256 of what is in temp_path are the expected ones; any failure (source gone, not a regular
// file, other size, other digest, unreadable, disk full, stop requested) removes temp_path and says
// why. `on_in_place` is told bytes as they are verified in place (for progress), `stop` is checked
// between blocks.
[[nodiscard]] LocalCopyOutcome copy_local_file(const std::string& source_path,
                                               const DownloadTarget& target,
                                               const ByteCountCallback& on_in_place = {},
                                               const StopSignal* stop = nullptr);

}  // namespace ombrel
