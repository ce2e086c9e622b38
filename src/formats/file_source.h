#pragma once
// A ByteSource reading a file from disk.

#include <string>

#include "formats/byte_source.h"

namespace ombrel {

class FileSource final : public ByteSource {
 public:
  // Opens `path` for reading; a failure to open is reported by every read.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  ReadOutcome read(char* buffer, std::size_t capacity) override;

 private:
  int fd_ = -1;
  int open_error_ = 0;
};

}  // namespace ombrel
