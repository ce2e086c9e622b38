#pragma once
// Whether the update server serves byte ranges of a file as a patch asks for them. A server that
// refuses them costs every player the whole file on each update; audit says so before players
// find out.

#include <cstdint>
#include <optional>
#include <string>

#include "chunks/chunk_index.h"
#include "net/http_client.h"

namespace ombrel {

// Asks `address` for the bytes of the index's first chunk, as a patch would, and checks that the
// answer is that range and those bytes. Nothing when it is; otherwise what came instead.
// `received` grows by the body bytes taken.
[[nodiscard]] std::optional<std::string> range_refusal(HttpClient& client,
                                                       const std::string& address,
                                                       const ChunkRecord& first_chunk,
                                                       std::uint64_t& received);

}  // namespace ombrel
