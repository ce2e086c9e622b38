#pragma once
// `ombrel-cli audit`: every file of the published build fetched with the engine's own client and
// checked while it streams (length and SHA-256), and every chunk index the manifest names with
// it (the index's own digest and size, and each chunk's digest against the file); nothing is
// written to disk. For a studio before it announces a release.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/http_client.h"
#include "report/events.h"
#include "update/manifest_fetch.h"

namespace ombrel {

enum class AuditProblem {
  Missing,      // the request failed (status 400 or above, or no answer)
  WrongLength,  // more or fewer bytes than the manifest lists
  Damaged,      // the listed length, other bytes
  Interrupted,  // the body broke off
  Refused,      // the manifest itself would be refused by the launcher
  BadIndex,     // the file's chunk index is missing, damaged or does not describe the file
  NoRanges,     // a range of the file is not answered as asked: patches of it fall back
};

struct AuditFinding {
  std::string name;  // the manifest path, or "launcher <version>"
  AuditProblem problem = AuditProblem::Missing;
  std::string detail;
};

// What the audit found of the manifest's signature.
enum class AuditSignature {
  Checked,    // release keys were given or built in, and one of them verified it
  Unchecked,  // no key to check it with: a well-formed signature is served, whose is unknown
  Malformed,  // no key to check it with, and what is served is not a signature
  Missing,    // none is served: launchers with release keys refuse the release
};

struct AuditReport {
  std::string version;
  std::optional<std::string> published;  // the release's time and expiry, as the manifest says
  std::optional<std::string> expires;
  std::size_t files = 0;
  bool launcher_checked = false;
  std::uint64_t bytes = 0;  // received in all
  Seconds took{};
  std::vector<AuditFinding> findings;  // in manifest order, the launcher's last
  AuditSignature signature = AuditSignature::Missing;
  std::string signature_detail;  // where it was found, or why it counts as missing or malformed
};

// The sentence audit ends its summary with for `signature` after "all correct" (or the count of
// problems): never a plain "all correct" for a release that no key was checked against.
[[nodiscard]] std::string signature_outcome(AuditSignature signature);

// Told the name being fetched and the bytes received so far of `total` (the listed sizes).
using AuditProgress =
    std::function<void(std::string_view name, std::uint64_t done, std::uint64_t total)>;

// The audit of the release at `base` (the update server root, ending in "/"); the error (server
// unreachable, manifest unreadable) means it could not be made.
[[nodiscard]] Result<AuditReport> audit_release(const std::string& base, HttpSettings http,
                                                const AuditProgress& progress = {},
                                                const ManifestTrust& trust = {});

// "wrong length: maps/a.map (12 bytes, expected 13)"; the name escaped.
[[nodiscard]] std::string finding_line(const AuditFinding& finding);

}  // namespace ombrel
