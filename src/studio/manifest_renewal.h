#pragma once
// `ombrel-cli renew`: a published manifest given a new expiry and signed again. Only the value of
// its `expires` member changes (or that member is added): every other byte stays, members this
// version does not know included, since launchers of other versions may read them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "crypto/signing_key.h"

namespace ombrel {

// `manifest` (a JSON object) with the value of its top-level `expires` member replaced by the
// JSON string `expires`, or, without one, that member added after the last; nothing else
// changed. Fails on a text that is not a JSON object.
[[nodiscard]] Result<std::string> with_expiry(std::string_view manifest, std::string_view expires);

struct RenewOptions {
  // Public keys (base64) the players' launchers accept: a key among them may renew a release
  // that another key signed (across a key change).
  std::vector<std::string> public_keys;
  bool allow_future_release_time = false;
};

// Sets the expiry of the manifest at `path` to `expires_days` days from `now` (with_expiry),
// replaces it and signs it again with `key`. When a signature lies beside the manifest, `key`
// must have made it, or its public half must be one of `options.public_keys`: a release
// re-signed with a key the launchers do not know would be refused by all of them. Returns the new
// expiry.
[[nodiscard]] Result<std::string> renew_manifest_file(const std::string& path,
                                                      const std::string& expires_days,
                                                      std::int64_t now, const SigningKey& key,
                                                      const RenewOptions& options = {});

}  // namespace ombrel
