#pragma once
// Streams one response body into a temporary file while hashing it, and keeps the file only when
// its digest is the expected one. Shared by game files and the launcher's own update.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace ombrel {

// Told a number of bytes: those just put in place on disk, or a count given back.
using ByteCountCallback = std::function<void(std::uint64_t)>;

// Files this large get their space set aside before the first write, whether downloaded whole or
// patched; for small ones the extra call would cost more than it saves.
inline constexpr std::uint64_t RESERVE_FROM = 1 << 20;
[[nodiscard]] constexpr bool reserves_space(std::uint64_t size) {
  return size >= RESERVE_FROM;
}

struct DownloadTarget {
  std::string address;
  // Created fresh (whatever stands at the name is removed first, no link is followed).
  std::string temp_path;
  // The file the bytes are for, as the damaged-file message names it.
  std::string final_path;
  std::string expected_sha256;
  // A body longer than this is damaged: the download stops there instead of filling the disk.
  std::optional<std::uint64_t> expected_size;
  // Where no size is known (the launcher build), a body longer than this is damaged too.
  std::optional<std::uint64_t> size_limit;
  // A body shorter than `expected_size` is damaged too. A game file is decided by its digest
  // alone; the launcher build's listed size is exact.
  bool exact_size = false;
  // Mode 0755 and flushed to the disk before the caller renames it (a program about to be run).
  bool program = false;
};

// On success the verified bytes are in `temp_path` for the caller to move into place. On a digest
// mismatch or an overlong body the temporary file is removed and the message names `final_path`.
[[nodiscard]] Status download_verified(HttpClient& client, const DownloadTarget& target,
                                       const ByteCountCallback& on_in_place = {});

}  // namespace ombrel
