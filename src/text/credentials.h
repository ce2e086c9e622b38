#pragma once
// Server addresses may carry a user and password (OMBREL_LAUNCHER_BASE, a redirect's target), and
// addresses end up in messages: the client's own error texts embed them too. Every text bound for
// the window, a terminal or launcher.log passes through here first.

#include <string>
#include <string_view>

namespace ombrel {

// `text` with the user and password of every address in it replaced by "***", in each form
// libcurl takes them: "scheme://user:password@host", one to three slashes after the scheme, no
// scheme at all ("user:password@host:port/"), a user alone after a scheme, and any byte but "/",
// "?" and "#" in the password (a quote, a space, even "@": everything up to the last "@" goes).
// Without a scheme an address counts only with a ":" before its "@", so a name such as
// "icon@2x.png" is left alone.
[[nodiscard]] std::string without_credentials(std::string_view text);

}  // namespace ombrel
