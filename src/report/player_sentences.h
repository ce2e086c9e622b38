#pragma once
// The sentences a run ends with, made in one place: the window, the log and ombrel-cli show
// the same words whichever step failed, and support can search for them.

#include <string>
#include <string_view>

namespace ombrel {

// "Cannot reach the update server: …": the server could not be asked, or did not answer.
[[nodiscard]] std::string unreachable_server_text(std::string_view cause);

// "Bad update information: …": what the server publishes cannot be used as it is.
[[nodiscard]] std::string bad_update_text(std::string_view what);

}  // namespace ombrel
