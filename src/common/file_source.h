#pragma once
// A ByteSource reading a file from disk.

#include <string>

#include "common/byte_source.h"
#include "common/file.h"
#include "common/result.h"

namespace ombrel {

class FileSource final : public ByteSource {
 public:
  // Opens `path` for reading; a failure to open is reported by every read.
  explicit FileSource(const std::string& path);
  // Reads a file opened by the caller (open_regular_file for the launcher's own files, which
  // must never block on a FIFO or follow a link); a failed open is reported by every read.
  explicit FileSource(Result<UniqueFd> opened);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  [[nodiscard]] bool is_open() const { return fd_.valid(); }
  ReadOutcome read(char* buffer, std::size_t capacity) override;

 private:
  UniqueFd fd_;
  std::string open_error_;
};

}  // namespace ombrel
