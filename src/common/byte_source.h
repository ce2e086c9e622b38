#pragma once
// A pull stream of bytes: a file, a memory buffer or an HTTP response body.

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel {

struct ReadOutcome {
  std::size_t bytes = 0;  // > 0: bytes delivered; 0 with an empty error: end of stream
  std::string error;      // non-empty: the stream failed, in the stream's own words

  [[nodiscard]] bool failed() const { return !error.empty(); }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`.
  virtual ReadOutcome read(char* buffer, std::size_t capacity) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  ReadOutcome read(char* buffer, std::size_t capacity) override {
    const std::size_t n = capacity < data_.size() ? capacity : data_.size();
    for (std::size_t i = 0; i < n; ++i) buffer[i] = data_[i];
    data_.remove_prefix(n);
    return {n, {}};
  }

 private:
  std::string_view data_;
};

}  // namespace ombrel
