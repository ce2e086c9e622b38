#pragma once
// Server addresses of game files and the launcher build.

#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

// UTF-8 bytes other than A-Z a-z 0-9 - . _ ~ become %XX with upper-case hex digits.
[[nodiscard]] std::string percent_encode_segment(std::string_view segment);

// Appends "?h=" (or "&h=" when the address has a query) and the digest's first 16 bytes, cut
// back to a UTF-8 character boundary should a digest text not be ASCII.
[[nodiscard]] std::string with_hash_query(std::string_view address, std::string_view sha256);

// base URL + "macos/" + the path encoded piece by piece, with the hash query.
[[nodiscard]] std::string file_url(std::string_view manifest_path, std::string_view sha256);

// Where a file of a build is served: by content, base URL + `store` + the digest in lower case,
// when the build names a store (already checked to be a plain relative folder); otherwise by
// path, as file_url.
[[nodiscard]] std::string file_url(const std::optional<std::string>& store,
                                   std::string_view manifest_path, std::string_view sha256);
// The same under `base` (ending in "/") rather than the base URL.
[[nodiscard]] std::string file_url(std::string_view base, const std::optional<std::string>& store,
                                   std::string_view manifest_path, std::string_view sha256);

// A launcher build's address: its url as listed when that starts with the exact lower-case
// "http", else under the base URL; with the hash query.
[[nodiscard]] std::string launcher_build_url(std::string_view url, std::string_view sha256);
// The same under `base` (ending in "/") rather than the base URL.
[[nodiscard]] std::string launcher_build_url(std::string_view base, std::string_view url,
                                             std::string_view sha256);

}  // namespace ombrel
