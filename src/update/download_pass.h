#pragma once
// The download pass: puts in place every file the check pass found missing or wrong, each
// verified, taking from what the install already holds whatever it can before anything is sent.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/stop_signal.h"
#include "formats/manifest.h"
#include "net/http_client.h"
#include "report/events.h"
#include "state/launcher_state.h"
#include "update/chunk_store.h"
#include "update/verified_cache_table.h"

namespace ombrel {

// Puts each file of `downloads` (indices into `files`) in place, verified: first every file an
// installed file already holds (cloned or copied from it), then the rest over the network,
// several at once, started in order (a file patched from its own older copy goes alone; the
// indexes of new files that only other installed files could lend chunks to are read several at
// once first, and those none of them helps join the plain downloads). The first failure ends the
// pass and the transfers still in flight. Records every accepted file in `cache`, and reports each one,
// and then the pass, to `events`. `store` is the build's (see PlatformBuild). With `indexes`,
// patches take chunks from any installed file it holds the index of, and the indexes of the
// files this pass installs are kept there.
[[nodiscard]] Status download_files(const std::vector<FileEntry>& files,
                                    const std::optional<std::string>& store,
                                    const std::vector<std::size_t>& downloads,
                                    const std::string& game_folder, VerifiedCacheTable& cache,
                                    const StateHandle& state, HttpClient& client,
                                    const StopSignal* stop = nullptr, EventSink* events = nullptr,
                                    ChunkStore* indexes = nullptr);

}  // namespace ombrel
