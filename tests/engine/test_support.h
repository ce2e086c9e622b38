#pragma once
// Temporary folders, environment, files and releases for the engine tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/manifest.h"
#include "state/launcher_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/update_worker.h"

namespace ombrel::test {

void write_file(const std::string& path, const std::string& content);
[[nodiscard]] std::optional<std::string> read_file(const std::string& path);
[[nodiscard]] bool exists(const std::string& path);
// Waits until something stands at `path` (a server handler holding its answer until another file
// is in place); false after `limit`, so a run that never places it still ends.
bool wait_for_file(const std::string& path, std::chrono::milliseconds limit);
[[nodiscard]] std::string sha256_hex(const std::string& content);
[[nodiscard]] std::string gzip(const std::string& content);
// A port on 127.0.0.1 where nothing listens.
[[nodiscard]] int closed_port();
// Sets a file's modification time to `seconds` since 1970.
void set_modified(const std::string& path, std::int64_t seconds);
// Short contents as they are, long ones as their digest and size, so a failed comparison of
// trees stays readable.
[[nodiscard]] std::string describe_content(const std::string& content);
// A file's described content, or "(missing)".
[[nodiscard]] std::string described_file(const std::string& path);
// Every file below `root` (relative paths, sorted) with its described content.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> tree(const std::string& root);
// True once a descriptor of this process open on `path` has read past the file's start: it is
// being hashed or read as a patch's basis. Linux shows each descriptor's offset in
// /proc/self/fdinfo.
[[nodiscard]] bool reading(const std::string& path);

struct ReleaseFile {
  std::string path;
  std::string content;
  bool exec = false;
};

// One release of the game for "macos" (other platforms, launcher record, digest spelling can be
// changed on the returned manifest).
[[nodiscard]] Manifest make_manifest(const std::string& version,
                                     const std::vector<ReleaseFile>& files,
                                     const std::string& launch = "bin/game");

// Runs one whole update on this thread, as the worker thread does, and returns the final state.
[[nodiscard]] LauncherState run_once(UpdateRequest request);

}  // namespace ombrel::test
