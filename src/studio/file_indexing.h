#pragma once
// One read of a game file for the publisher: its SHA-256 and, for a large file, its chunk index
// in the same pass, the two computed side by side.

#include <optional>
#include <string>

#include "chunks/chunk_index.h"
#include "common/result.h"
#include "crypto/sha256.h"

namespace ombrel {

struct DigestAndIndex {
  FileDigest digest;
  std::optional<ChunkIndex> index;
  std::string no_index_reason;  // why a requested index was not made (a file of too many chunks)
};

// The digest of the regular file at `path`, and its chunk index when `make_index` is set.
[[nodiscard]] Result<DigestAndIndex> digest_and_index_file(const std::string& path,
                                                           bool make_index);

}  // namespace ombrel
