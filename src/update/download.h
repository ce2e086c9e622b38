#pragma once
// Streams one response body into a temporary file while hashing it, and keeps the file only when
// its digest is the expected one. Shared by game files and the launcher's own update.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/http_client.h"

namespace ombrel {

// Told the length of each chunk once it is on disk.
using ChunkCallback = std::function<void(std::uint64_t)>;

// On success the verified bytes are in `temp_path` for the caller to move into place. On a digest
// mismatch the temporary file is removed and the message names `final_path`.
[[nodiscard]] Status download_verified(HttpClient& client, const std::string& address,
                                       const std::string& temp_path,
                                       std::string_view expected_sha256,
                                       const std::string& final_path,
                                       const ChunkCallback& on_chunk = {});

}  // namespace ombrel
