#pragma once
// Content-defined chunking: cut points chosen by the bytes themselves (a gear rolling hash over
// the last 64 bytes, in the FastCDC manner), so an insertion or a deletion moves only the cuts
// near it and the chunks elsewhere keep their digests. The publisher's indexes and the
// launcher's cut of a local file must agree byte for byte: every constant here is part of the
// chunk index format (version 1) and never changes without a new version.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrel {

// No cut before this many bytes of a chunk (the last chunk of a file may be shorter).
inline constexpr std::uint32_t CHUNK_MIN_SIZE = 16 * 1024;
// Below it, a cut needs 17 zero bits of the hash, from it on only 13: chunk lengths gather
// around it (normalized chunking) and average about 50 KiB on varied data.
inline constexpr std::uint32_t CHUNK_NORMAL_SIZE = 48 * 1024;
// A chunk is cut here when the hash has found no point before.
inline constexpr std::uint32_t CHUNK_MAX_SIZE = 256 * 1024;

// The gear table's seed: entry i is the i-th output of splitmix64 started from it.
inline constexpr std::uint64_t CHUNK_GEAR_SEED = 0x4F6D6272656C4344;  // "OmbrelCD"

// The hash bits a cut needs at zero: the top 17 before the normal size, the top 13 after. The
// top bits are the ones that depend on all of the last 64 bytes.
inline constexpr std::uint64_t CHUNK_MASK_BEFORE_NORMAL = ~std::uint64_t{0} << (64 - 17);
inline constexpr std::uint64_t CHUNK_MASK_AFTER_NORMAL = ~std::uint64_t{0} << (64 - 13);

// Finds the cut points of one stream fed in blocks of any size; the cuts do not depend on how
// the stream is split into blocks.
class Chunker {
 public:
  // Where the open chunk ends inside `block`: the number of its bytes that complete it (1 up to
  // block.size()). The caller feeds the rest of the block next. Nothing: the whole block belongs
  // to the open chunk, which goes on in the next block.
  [[nodiscard]] std::optional<std::size_t> find_cut(std::string_view block);

  // The bytes of the chunk not yet cut: at the end of the stream, when not 0, its last chunk.
  [[nodiscard]] std::uint64_t open_length() const { return length_; }

 private:
  std::uint64_t length_ = 0;
  std::uint64_t hash_ = 0;
};

}  // namespace ombrel
