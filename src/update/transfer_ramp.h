#pragma once
// How many transfers a caller keeps in flight on the run's client: a few connections at first,
// one more with each answer up to the client's number (all at once as HTTP/2 streams), and fewer
// for good once the server leaves a request unanswered.

#include <cstddef>
#include <string_view>

#include "net/http_client.h"

namespace ombrel {

class TransferRamp {
 public:
  // Holds the client to the first few connections. `client` must outlive this.
  explicit TransferRamp(HttpClient& client);

  [[nodiscard]] std::size_t limit() const { return limit_; }
  // An answer began over `http_version`.
  void answered(std::string_view http_version);
  // A request was left unanswered (its connection refused or dropped) while `in_flight`
  // transfers, itself included, were out: the server takes fewer than that.
  void refused(std::size_t in_flight);

 private:
  HttpClient& client_;
  std::size_t most_;
  std::size_t limit_;
  bool final_ = false;  // no more growth
};

}  // namespace ombrel
