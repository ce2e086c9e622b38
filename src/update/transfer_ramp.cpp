#include "update/transfer_ramp.h"

#include <algorithm>

namespace ombrel {

namespace {

// Connections opened at once when transfers begin; each answer lets one more be opened. A burst
// of connection requests larger than a small server's accept queue is dropped by its system and
// costs a second of retransmission.
constexpr std::size_t FIRST_CONNECTIONS = 4;

}  // namespace

TransferRamp::TransferRamp(HttpClient& client)
    : client_(client),
      most_(std::max<std::size_t>(1, client.settings().parallel_transfers)),
      limit_(std::min(most_, FIRST_CONNECTIONS)) {
  // Over HTTP/1.1 each transfer has a connection of its own: none waits for one.
  client_.limit_connections(limit_);
}

void TransferRamp::answered(std::string_view http_version) {
  if (http_version == "HTTP/2" || http_version == "HTTP/3") {
    limit_ = most_;  // streams of the one connection
  } else if (!final_ && limit_ < most_) {
    client_.limit_connections(++limit_);
  }
}

void TransferRamp::refused(std::size_t in_flight) {
  const std::size_t others = in_flight > 0 ? in_flight - 1 : 0;
  limit_ = std::max<std::size_t>(1, std::min(limit_, others));
  final_ = true;
  client_.limit_connections(limit_);
}

}  // namespace ombrel
