#pragma once
// What the launcher keeps in its data folder, named in one place, and the game folder a run uses
// when the player chose none. The data folder itself is the caller's to pass: it is read from
// the environment at every use (startup/locations.h), which stands above the log and the state
// files that need these names.

#include <string>
#include <string_view>

namespace ombrel {

inline constexpr std::string_view INSTALL_CONFIG_FILE = "install.json";   // where the game is
inline constexpr std::string_view VERIFIED_CACHE_FILE = "verified.json";  // files that matched
// The newest release time a launcher with release keys accepted.
inline constexpr std::string_view ACCEPTED_RELEASE_FILE = "accepted_release.json";
inline constexpr std::string_view RUN_LOCK_FILE = "update.lock";  // one run per data folder
inline constexpr std::string_view LOG_FILE = "launcher.log";
inline constexpr std::string_view OLD_LOG_FILE = "launcher.log.1";
inline constexpr std::string_view LAUNCH_CONFIG_FILE = "launch.cfg";  // the game's arguments
// The chunk indexes of installed files, so a patch can take chunks from any of them.
inline constexpr std::string_view CHUNK_STORE_FOLDER = "chunk-indexes";
inline constexpr std::string_view DEFAULT_GAME_FOLDER = "game";

// DEFAULT_GAME_FOLDER in `data_dir`: where the game goes unless install.json says otherwise.
[[nodiscard]] std::string default_game_folder(const std::string& data_dir);

}  // namespace ombrel
