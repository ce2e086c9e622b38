#include "studio/release_audit.h"

#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "chunks/chunk_index.h"
#include "chunks/index_builder.h"
#include "crypto/sha256.h"
#include "crypto/signature.h"
#include "net/addresses.h"
#include "release/release_check.h"
#include "studio/range_audit.h"
#include "text/utf8.h"
#include "update/chunk_index_fetch.h"
#include "update/manifest_fetch.h"
#include "update/self_update.h"
#include "update/signed_manifest.h"

namespace ombrel {

namespace {

struct Expected {
  std::string name;
  std::string address;
  std::string sha256;
  std::optional<std::uint64_t> size;  // the launcher record lists none
  HeapOptional<ChunkIndexRef> chunks;
};

// Streams one file through the digest, and through `check` when it has an index; the finding, if
// it is not exactly as listed.
std::optional<AuditFinding> audit_file(HttpClient& client, const Expected& file, char* buffer,
                                       std::uint64_t& received_total,
                                       const std::function<void(std::uint64_t)>& on_bytes,
                                       ChunkCheck* check) {
  // The launcher record lists no size: it is held to what the self-update would take.
  const RequestLimits limits{.body_bytes = file.size.value_or(MAX_LAUNCHER_BYTES),
                             .rate_floor = true};
  Result<HttpBody> response = client.get(file.address, limits);
  if (!response.ok()) return AuditFinding{file.name, AuditProblem::Missing, response.error()};
  Sha256 hash;
  std::uint64_t received = 0;
  while (true) {
    const ReadOutcome block = response->read(buffer, HTTP_READ_BLOCK);
    if (block.failed()) {
      return AuditFinding{file.name, AuditProblem::Interrupted,
                          fmt::format("after {} bytes: {}", received, block.error)};
    }
    if (block.bytes == 0) break;
    received += block.bytes;
    received_total += block.bytes;
    if (file.size && received > *file.size) {
      // No need to take in the rest of an overlong body.
      return AuditFinding{file.name, AuditProblem::WrongLength,
                          fmt::format("longer than the listed {} bytes", *file.size)};
    }
    hash.update(buffer, block.bytes);
    if (check != nullptr) check->feed(std::string_view(buffer, block.bytes));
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
  // The file is as listed: a chunk that differs is the index's fault.
  if (check != nullptr) {
    if (Status chunks = check->finish(); !chunks.ok()) {
      return AuditFinding{file.name, AuditProblem::BadIndex, chunks.error()};
    }
  }
  return std::nullopt;
}

// Without keys the signature cannot be judged, only found: at the name launchers look for first,
// else where launchers that predate it look.
void probe_signature(HttpClient& client, const std::string& base,
                     const std::string& manifest_sha256, AuditReport& report) {
  std::string causes;
  for (const std::string& path :
       {named_signature_path(manifest_sha256), std::string("manifest.json.sig")}) {
    const std::string address = base + path;
    Result<HttpBody> response = client.get(address, {MAX_SIGNATURE_FILE_BYTES, {}});
    if (!response.ok()) {
      causes += fmt::format("{}{}: {}", causes.empty() ? "" : "; ", path, response.error());
      continue;
    }
    std::string text;
    std::string buffer(HTTP_READ_BLOCK, '\0');
    while (text.size() <= MAX_SIGNATURE_FILE_BYTES) {
      const ReadOutcome got = response->read(buffer.data(), buffer.size());
      if (got.failed()) {
        report.signature = AuditSignature::Malformed;
        report.signature_detail = fmt::format("{}: {}", path, got.error);
        return;
      }
      if (got.bytes == 0) break;
      text.append(buffer.data(), got.bytes);
    }
    const Result<std::string> parsed = parse_signature_file(text);
    report.signature = parsed.ok() ? AuditSignature::Unchecked : AuditSignature::Malformed;
    report.signature_detail =
        parsed.ok() ? "served as " + path : fmt::format("{}: {}", path, parsed.error());
    return;
  }
  report.signature = AuditSignature::Missing;
  report.signature_detail = causes;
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
    case AuditProblem::BadIndex:
      return "bad chunk index";
    case AuditProblem::NoRanges:
      return "ranges refused";
  }
  return "problem";
}

}  // namespace

Result<AuditReport> audit_release(const std::string& base, HttpSettings http,
                                  const AuditProgress& progress, const ManifestTrust& trust) {
  HttpClient client(std::move(http));
  std::string manifest_sha256;
  Result<PublishedBuild> published = fetch_published_build(client, base, trust, &manifest_sha256);
  if (!published.ok()) return Error{published.error()};
  const PlatformBuild& build = published->build;

  AuditReport report;
  // With keys the manifest was used only once one of them verified its signature.
  if (!trust.release_keys.empty()) {
    report.signature = AuditSignature::Checked;
  } else {
    probe_signature(client, base, manifest_sha256, report);
  }
  report.version = published->version;
  report.published = published->published;
  report.expires = published->expires;
  report.files = build.files.size();
  // The launcher would refuse to install from this manifest; its files are still worth a look.
  if (Status valid = validate_build(build); !valid.ok()) {
    report.findings.push_back(AuditFinding{"manifest.json", AuditProblem::Refused, valid.error()});
  }

  std::vector<Expected> expected;
  std::uint64_t total = 0;
  for (const FileEntry& entry : build.files) {
    expected.push_back({entry.path, file_url(base, build.store, entry.path, entry.sha256),
                        entry.sha256, entry.size, entry.chunks});
    total += entry.size;
    if (entry.chunks && entry.chunks->size <= MAX_CHUNK_INDEX_SIZE) total += entry.chunks->size;
  }
  if (build.launcher) {
    const LauncherBuild& launcher = *build.launcher;
    expected.push_back({"launcher " + launcher.version,
                        launcher_build_url(base, launcher.url, launcher.sha256), launcher.sha256,
                        std::nullopt});
    report.launcher_checked = true;
  }

  const auto buffer = std::make_unique<char[]>(HTTP_READ_BLOCK);
  const auto start = std::chrono::steady_clock::now();
  for (const Expected& file : expected) {
    const auto on_bytes = [&](std::uint64_t done) {
      if (progress) progress(file.name, done, total);
    };
    on_bytes(report.bytes);
    std::optional<ChunkIndex> index;
    if (file.chunks && file.size) {
      ChunkIndex read{.file_size = *file.size, .chunks = {}};
      ChunkListSink sink(read);
      const ChunkIndexSource source{base + chunk_index_path(file.chunks->sha256),
                                    file.chunks->sha256, file.chunks->size};
      const Status fetched =
          fetch_chunk_index(client, source, *file.size, sink, [&](std::size_t n) {
            report.bytes += n;
            on_bytes(report.bytes);
          });
      if (fetched.ok()) {
        index = std::move(read);
      } else {
        report.findings.push_back(AuditFinding{file.name, AuditProblem::BadIndex, fetched.error()});
      }
    }
    std::optional<ChunkCheck> check;
    if (index) check.emplace(*index);
    if (std::optional<AuditFinding> finding = audit_file(client, file, buffer.get(), report.bytes,
                                                         on_bytes, check ? &*check : nullptr)) {
      report.findings.push_back(std::move(*finding));
    } else if (index && !index->chunks.empty()) {
      if (std::optional<std::string> refused =
              range_refusal(client, file.address, index->chunks.front(), report.bytes)) {
        report.findings.push_back(AuditFinding{file.name, AuditProblem::NoRanges, *refused});
      }
    }
  }
  report.took = std::chrono::steady_clock::now() - start;
  return report;
}

std::string signature_outcome(AuditSignature signature) {
  switch (signature) {
    case AuditSignature::Checked:
      return "signature checked";
    case AuditSignature::Unchecked:
      return "a signature is served, but no release key was given to check whose it is "
             "(--public-key)";
    case AuditSignature::Malformed:
      return "what is served as the signature is not one: launchers with release keys refuse "
             "this release";
    case AuditSignature::Missing:
      break;
  }
  return "no signature is served: launchers with release keys refuse this release";
}

std::string finding_line(const AuditFinding& finding) {
  return fmt::format("{}: {} ({})", problem_word(finding.problem), escape_unprintable(finding.name),
                     escape_unprintable(finding.detail));
}

}  // namespace ombrel
