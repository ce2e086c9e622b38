#include "studio/release_audit.h"

#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "formats/release_check.h"
#include "net/addresses.h"
#include "startup/locations.h"
#include "text/utf8.h"
#include "update/manifest_fetch.h"

namespace ombrel {

namespace {

struct Expected {
  std::string name;
  std::string address;
  std::string sha256;
  std::optional<std::uint64_t> size;  // the launcher record lists none
};

// Streams one file through the digest; the finding, if it is not exactly as listed.
std::optional<AuditFinding> audit_file(HttpClient& client, const Expected& file, char* buffer,
                                       std::uint64_t& received_total,
                                       const std::function<void(std::uint64_t)>& on_bytes) {
  Result<HttpBody> response = client.get(file.address);
  if (!response.ok()) return AuditFinding{file.name, AuditProblem::Missing, response.error()};
  Sha256 hash;
  std::uint64_t received = 0;
  while (true) {
    const ReadOutcome chunk = response->read(buffer, HTTP_READ_CHUNK);
    if (chunk.failed()) {
      return AuditFinding{file.name, AuditProblem::Interrupted,
                          fmt::format("after {} bytes: {}", received, chunk.error)};
    }
    if (chunk.bytes == 0) break;
    received += chunk.bytes;
    received_total += chunk.bytes;
    if (file.size && received > *file.size) {
      // No need to take in the rest of an overlong body.
      return AuditFinding{file.name, AuditProblem::WrongLength,
                          fmt::format("longer than the listed {} bytes", *file.size)};
    }
    hash.update(buffer, chunk.bytes);
    if (on_bytes) on_bytes(received_total);
  }
  if (file.size && received != *file.size) {
    return AuditFinding{file.name, AuditProblem::WrongLength,
                        fmt::format("{} bytes, expected {}", received, *file.size)};
  }
  if (!digests_match(hash.hex_digest(), file.sha256)) {
    return AuditFinding{file.name, AuditProblem::Damaged,
                        fmt::format("{} bytes, SHA-256 is not the manifest's", received)};
  }
  return std::nullopt;
}

std::string_view problem_word(AuditProblem problem) {
  switch (problem) {
    case AuditProblem::Missing:
      return "missing";
    case AuditProblem::WrongLength:
      return "wrong length";
    case AuditProblem::Damaged:
      return "damaged";
    case AuditProblem::Interrupted:
      return "interrupted";
    case AuditProblem::Refused:
      return "refused manifest";
  }
  return "problem";
}

}  // namespace

Result<AuditReport> audit_release(HttpSettings http, const AuditProgress& progress,
                                  const ManifestTrust& trust) {
  HttpClient client(std::move(http));
  Result<PublishedBuild> published = fetch_published_build(client, trust);
  if (!published.ok()) return Error{published.error()};
  const PlatformBuild& build = published->build;

  AuditReport report;
  report.version = published->version;
  report.files = build.files.size();
  // The launcher would refuse to install from this manifest; its files are still worth a look.
  if (Status valid = validate_build(build); !valid.ok()) {
    report.findings.push_back(AuditFinding{"manifest.json", AuditProblem::Refused, valid.error()});
  }

  std::vector<Expected> expected;
  std::uint64_t total = 0;
  for (const FileEntry& entry : build.files) {
    expected.push_back({entry.path, file_url(entry.path, entry.sha256), entry.sha256, entry.size});
    total += entry.size;
  }
  if (build.launcher) {
    const LauncherBuild& launcher = *build.launcher;
    // Addressed as the self-update addresses it.
    const std::string address =
        launcher.url.rfind("http", 0) == 0 ? launcher.url : base_url() + launcher.url;
    expected.push_back({"launcher " + launcher.version, with_hash_query(address, launcher.sha256),
                        launcher.sha256, std::nullopt});
    report.launcher_checked = true;
  }

  const auto buffer = std::make_unique<char[]>(HTTP_READ_CHUNK);
  const auto start = std::chrono::steady_clock::now();
  for (const Expected& file : expected) {
    const auto on_bytes = [&](std::uint64_t done) {
      if (progress) progress(file.name, done, total);
    };
    on_bytes(report.bytes);
    if (std::optional<AuditFinding> finding =
            audit_file(client, file, buffer.get(), report.bytes, on_bytes)) {
      report.findings.push_back(std::move(*finding));
    }
  }
  report.took = std::chrono::steady_clock::now() - start;
  return report;
}

std::string finding_line(const AuditFinding& finding) {
  return fmt::format("{}: {} ({})", problem_word(finding.problem), printable_name(finding.name),
                     printable_name(finding.detail));
}

}  // namespace ombrel
