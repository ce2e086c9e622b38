#pragma once
// Decodes a gzip-encoded stream while it is read. Done here rather than by the HTTP library:
// a library decoding into a paused transfer holds everything one network read decodes to,
// which for a file of zeros is a thousand times the read; here output goes straight into the
// reader's buffer, so memory stays at the decoder's own state whatever the ratio.

#include <cstddef>
#include <memory>

#include "common/byte_source.h"

namespace ombrel {

class GunzipSource final : public ByteSource {
 public:
  // Reads compressed bytes from `compressed`, which must outlive this object.
  explicit GunzipSource(ByteSource& compressed);
  ~GunzipSource() override;
  GunzipSource(const GunzipSource&) = delete;
  GunzipSource& operator=(const GunzipSource&) = delete;

  ReadOutcome read(char* buffer, std::size_t capacity) override;

 private:
  struct State;
  ByteSource& compressed_;
  std::unique_ptr<State> state_;
};

}  // namespace ombrel
