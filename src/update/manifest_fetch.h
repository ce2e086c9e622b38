#pragma once
// The published platform build, fetched and read the way a run does it, for the commands that
// check against it without installing (verify, audit).

#include <string>

#include "common/result.h"
#include "formats/manifest.h"
#include "update/http_client.h"

namespace ombrel {

struct PublishedBuild {
  std::string version;  // the manifest's
  PlatformBuild build;  // this platform's
};

// GETs base_url() + "manifest.json". The errors are the run's messages: "Cannot reach the update
// server: …", "Bad update information: …", "No game build for macos yet.".
[[nodiscard]] Result<PublishedBuild> fetch_published_build(HttpClient& client);

}  // namespace ombrel
