#pragma once
// The check pass: which files of the build the game folder lacks, trusting the verification
// cache for unchanged files and hashing the rest (the download pass that follows it is in
// download_pass.h).

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/stop_signal.h"
#include "formats/local_state.h"
#include "formats/manifest.h"
#include "net/http_client.h"
#include "report/events.h"
#include "state/launcher_state.h"
#include "update/file_verdict.h"
#include "update/verified_cache_table.h"

namespace ombrel {

// Whether the check may take the verification cache's word for a file it recorded.
enum class CacheTrust { Trusted, HashEverything };

// Examines the files in order and returns the indices of the ones to download; restores lost
// execute bits (reported to `events`). Records in `cache` every digest it computes. Fails only
// when `stop` is requested. The paths must have passed validate_build. `counts`, when given,
// receives how the pass went. HashEverything reads every file, for a repair of files changed
// behind the cache's back (same size and time, other bytes).
[[nodiscard]] Result<std::vector<std::size_t>> check_files(
    const std::vector<FileEntry>& files, const std::string& game_folder, VerifiedCacheTable& cache,
    const StateHandle& state, const StopSignal* stop = nullptr, CheckCounts* counts = nullptr,
    EventSink* events = nullptr, CacheTrust trust = CacheTrust::Trusted);

// The check of one file at `local_path`, changing nothing on disk: `known` (the file's cache
// record, if any) vouches for a file of the size and time it records; any other file is hashed,
// and then `learned` receives its new record. Only a regular file can be correct. A requested
// `stop` cuts the hashing short: the verdict then means nothing.
[[nodiscard]] FileVerdict examine_file(const FileEntry& entry, const std::string& local_path,
                                       const std::optional<CacheRecordView>& known,
                                       CacheRecord& learned, const StopSignal* stop = nullptr);

}  // namespace ombrel
