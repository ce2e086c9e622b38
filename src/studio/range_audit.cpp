#include "studio/range_audit.h"

#include <vector>

#include <fmt/format.h>

namespace ombrel {

std::optional<std::string> range_refusal(HttpClient& client, const std::string& address,
                                         const ChunkRecord& first_chunk, std::uint64_t& received) {
  const ByteRange range{0, std::uint64_t{first_chunk.length} - 1};
  const std::string asked = fmt::format("bytes {} to {}", range.first, range.last);
  Result<HttpBody> response = client.get_range(address, range, {range.length(), {}, false});
  if (!response.ok()) return fmt::format("{} refused: {}", asked, response.error());
  if (!response->range_honoured()) {
    return fmt::format("{} answered with status {}, not that range", asked,
                       client.response_status());
  }
  Sha256 hash;
  std::uint64_t taken = 0;
  std::vector<char> buffer(HTTP_READ_BLOCK);
  while (true) {
    const ReadOutcome block = response->read(buffer.data(), buffer.size());
    if (block.failed()) {
      if (response->over_limit()) return fmt::format("{} answered with more bytes", asked);
      return fmt::format("{} interrupted after {} bytes: {}", asked, taken, block.error);
    }
    if (block.bytes == 0) break;
    taken += block.bytes;
    received += block.bytes;
    hash.update(buffer.data(), block.bytes);
  }
  if (taken != range.length()) {
    return fmt::format("{} answered with {} bytes", asked, taken);
  }
  const std::optional<Sha256Digest> digest = hash.finish_and_restart();
  if (!digest || *digest != first_chunk.sha256) {
    return fmt::format("{} answered with other bytes", asked);
  }
  return std::nullopt;
}

}  // namespace ombrel
