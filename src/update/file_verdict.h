#pragma once
// What the check pass finds for one installed file: the engine downloads every file that is not
// Correct; `ombrel-cli verify` lists them with the reason.

#include <cstdint>
#include <string>

namespace ombrel {

enum class FileState {
  Correct,
  Missing,
  NotRegularFile,  // a folder, link, FIFO or device at the file's name
  WrongSize,
  WrongDigest,
  Unreadable,  // there, but its metadata or content could not be read
};

struct FileVerdict {
  FileState state = FileState::Missing;
  // Correct bytes of a program whose execute bits are missing (the engine gives them back).
  bool lacks_execute_bits = false;
  // The content was read and hashed; false when the verification cache vouched for it.
  bool hashed = false;
  std::uint64_t hashed_bytes = 0;
  std::uint64_t local_size = 0;  // WrongSize
  // NotRegularFile: what is there ("a folder"); Unreadable: the system's description.
  std::string detail;
};

// How the check pass went, for the record.
struct CheckCounts {
  std::size_t from_cache = 0;
  std::size_t hashed = 0;
  std::size_t to_download = 0;
  std::uint64_t hashed_bytes = 0;
};

}  // namespace ombrel
