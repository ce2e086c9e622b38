#pragma once
// The file-system operations of the update engine, with the system's own error texts.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/result.h"

namespace ombrel {

// Creates a folder and every missing parent; the error is the system's description.
[[nodiscard]] Status create_folders(const std::string& path);

[[nodiscard]] bool is_directory(const std::string& path);

// Modification time in whole seconds since the Unix epoch; 0 when unknown or before 1970.
[[nodiscard]] std::uint64_t modified_seconds(const std::string& path);
// The same from metadata already read, so a check needs one stat per file.
[[nodiscard]] std::uint64_t modified_seconds(const struct stat& info);

// Permission bits 0755; a failure is ignored.
void make_executable(const std::string& path);

// Moves `from` onto `to`, replacing a file there in one step, so the old file stays whole until
// the new one is in place. The error is the system's description.
[[nodiscard]] Status move_into_place(const std::string& from, const std::string& to);

// Removes a file; a failure (also a missing file) is ignored.
void remove_file(const std::string& path);

}  // namespace ombrel
