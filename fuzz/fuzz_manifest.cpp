// The manifest reader on arbitrary bodies. The first byte picks how many bytes each read
// delivers, so tokens get split at every place. Beyond not crashing: splitting must not change
// the outcome, errors must have the documented form, and what reads must write and read back
// equal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/byte_source.h"
#include "formats/manifest.h"

namespace {

class ChunkedSource final : public ombrel::ByteSource {
 public:
  ChunkedSource(std::string_view data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  ombrel::ReadOutcome read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk_, data_.size()});
    std::copy_n(data_.data(), n, buffer);
    data_.remove_prefix(n);
    return {n, {}};
  }

 private:
  std::string_view data_;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 16 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  ombrel::MemorySource whole(body);
  const ombrel::Result<ombrel::Manifest> read = ombrel::read_manifest(whole);
  ChunkedSource pieces(body, chunk);
  const ombrel::Result<ombrel::Manifest> read_in_pieces = ombrel::read_manifest(pieces);

  if (read.ok() != read_in_pieces.ok()) std::abort();
  if (!read.ok()) {
    const std::string& error = read.error();
    if (error != read_in_pieces.error()) std::abort();
    if (error.rfind("Failed to read JSON: ", 0) != 0) std::abort();
    if (error.find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  if (!(read.value() == read_in_pieces.value())) std::abort();
  const std::string written = ombrel::write_manifest(read.value());
  if (written.empty()) std::abort();  // everything read is valid UTF-8, so it can be written
  ombrel::MemorySource again(written);
  const ombrel::Result<ombrel::Manifest> reread = ombrel::read_manifest(again);
  if (!reread.ok() || !(reread.value() == read.value())) std::abort();
  return 0;
}
