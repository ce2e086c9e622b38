#pragma once
// The sentences players read, made in one place: the window, the log and ombrel-cli show the
// same words whichever step wrote them, and support can search for them.

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel {

// "Cannot reach the update server: …": the server could not be asked, or did not answer.
[[nodiscard]] std::string unreachable_server_text(std::string_view cause);

// "Bad update information: …": what the server publishes cannot be used as it is.
[[nodiscard]] std::string bad_update_text(std::string_view what);

// "Unsafe path in update: …": the release names a path the launcher refuses to write; the path
// escaped, so it can neither end a line nor move the cursor.
[[nodiscard]] std::string unsafe_path_text(std::string_view path);

// "No game build for macos yet.": the release lists no build for this platform.
[[nodiscard]] std::string no_build_text();

// "Checking files… 212/431", written over `out`: the check pass writes it for every file, into
// one buffer.
void write_checking_text(std::string& out, std::size_t done, std::size_t count);

// "Downloading data/world.pak…", the manifest's path as it is.
[[nodiscard]] std::string downloading_text(std::string_view path);

// "Ombrel Online 0.2.1 is ready.": the run's message once the game can start.
[[nodiscard]] std::string ready_text(std::string_view version);

}  // namespace ombrel
