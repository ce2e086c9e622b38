#pragma once
// The release manifest: what the update server publishes for each platform.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/byte_source.h"
#include "common/heap_optional.h"
#include "common/result.h"

namespace ombrel {

// The chunk index a file's entry names: served at base URL + "chunks/" + the digest in lower case.
struct ChunkIndexRef {
  std::string sha256;  // 64 hexadecimal digits, checked when read
  std::uint64_t size = 0;
  bool operator==(const ChunkIndexRef&) const = default;
};

struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool exec = false;
  // Only in the object form ("chunks": {"sha256": …, "size": …}); launchers that do not know the
  // member skip it. Missing or null: the file has no index. On the heap, so that a release of
  // many small files, none with an index, costs a pointer per file for it.
  HeapOptional<ChunkIndexRef> chunks;
};

struct LauncherBuild {
  std::string version;
  std::string url;
  std::string sha256;
  // The build's exact size, when the manifest gives it (publish writes it; older ones do not).
  std::optional<std::uint64_t> size;
};

struct PlatformBuild {
  std::string launch;
  std::vector<FileEntry> files;
  std::optional<LauncherBuild> launcher;
  // Where the files are served by content: each at base URL + `store` + its SHA-256 in lower
  // case, so a new release never replaces a file that the live one lists. A relative folder of
  // plain names ending in "/" ("files/"), checked when read. Missing or null: each file at base
  // URL + "macos/" + its path, as releases were served before.
  std::optional<std::string> store;
};

// Whether `text` may be a build's `store`: plain names (A-Z a-z 0-9 - . _, not "." or "..")
// each followed by "/".
[[nodiscard]] bool is_valid_store_folder(std::string_view text);

struct Manifest {
  std::string version;
  std::vector<std::string> news;
  std::unordered_map<std::string, PlatformBuild> platforms;
  // When the release was published and until when it may be used, as the studio wrote them
  // (RFC 3339 UTC, "2026-12-17T10:00:00Z"); judged only where release keys are built in.
  std::optional<std::string> published;
  std::optional<std::string> expires;
};

bool operator==(const FileEntry& a, const FileEntry& b);
bool operator==(const LauncherBuild& a, const LauncherBuild& b);
bool operator==(const PlatformBuild& a, const PlatformBuild& b);
bool operator==(const Manifest& a, const Manifest& b);

// Reads the manifest as it arrives, never holding the whole body. The error is
// "Failed to read JSON: {message} at line {} column {}", or, when the stream itself failed
// (a time-out), the stream's own text without that prefix.
[[nodiscard]] Result<Manifest> read_manifest(ByteSource& body);

// The manifest as indented JSON, platforms sorted by name and files in list order, one file per
// line. Empty when a text is not valid UTF-8, since JSON cannot carry it.
[[nodiscard]] std::string write_manifest(const Manifest& manifest);

}  // namespace ombrel
