#pragma once
// Where the update server and the launcher's own files are. Read from the environment at
// every call, never cached, so a changed variable takes effect at the next use.

#include <string>
#include <string_view>

namespace ombrel {

inline constexpr std::string_view DEFAULT_BASE_URL = "https://updates.ombrel-online.com/launcher/";

// The update server root, always ending in "/".
[[nodiscard]] std::string base_url();
// An address given for the update server root (a command's option) as base_url() would read it
// from the environment: ending in "/".
[[nodiscard]] std::string as_base_url(std::string address);

// The per-user directory holding install.json, verified.json, launch.cfg and the default game
// folder. May be relative or empty when the environment says so.
[[nodiscard]] std::string data_dir();

}  // namespace ombrel
