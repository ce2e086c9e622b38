#pragma once
// Signing a manifest file as it will be served: `manifest.json.sig` beside it.

#include <string>

#include "common/result.h"
#include "crypto/signing_key.h"

namespace ombrel {

// Signs the exact bytes of the manifest at `manifest_path` and writes the signature twice, each
// file in one step: named by the manifest's digest under "signatures/" beside it (what launchers
// look for first; uploaded before the manifest, it leaves the live release alone), then as
// `manifest_path` + ".sig" (for launchers that predate those names). Returns the path of the
// second. Refused unless the launcher can read the manifest and its release times, and (unless
// `allow_future_release_time`) when its release time lies beyond this machine's clock.
[[nodiscard]] Result<std::string> sign_manifest_file(const std::string& manifest_path,
                                                     const SigningKey& key,
                                                     bool allow_future_release_time = false);

}  // namespace ombrel
