// Chunk index reading on arbitrary bytes, for the file size the index itself claims (so the
// fuzzer reaches the checks past the header) and for another; what reads must be a valid index
// of that size and write back byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chunks/chunk_index.h"
#include "chunks/chunker.h"

namespace {

void check(std::string_view bytes, std::uint64_t file_size) {
  const ombrel::Result<ombrel::ChunkIndex> read = ombrel::read_chunk_index(bytes, file_size);
  if (!read.ok()) return;
  std::uint64_t total = 0;
  const auto& chunks = read->chunks;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].length > ombrel::CHUNK_MAX_SIZE || chunks[i].length == 0) std::abort();
    if (i + 1 < chunks.size() && chunks[i].length < ombrel::CHUNK_MIN_SIZE) std::abort();
    total += chunks[i].length;
  }
  if (total != file_size || read->file_size != file_size) std::abort();
  if (ombrel::write_chunk_index(read.value()) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint64_t claimed = 0;
  for (std::size_t i = 12; i < 20 && i < size; ++i) claimed = (claimed << 8) | data[i];
  check(bytes, claimed);
  check(bytes, claimed + 1);
  return 0;
}
