#pragma once
// The files the verification cache knows in the game folder, found by their content: where a
// file's bytes, or the chunks of its stored index, can be had without a download. The files of
// earlier releases count too (nothing removes them). A record vouches for a file only while the
// file has the size and time it records, as in the check pass, and while the cache still says it
// holds those bytes: a file replaced earlier in the pass holds others. About 80 bytes a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sha256.h"
#include "update/verified_cache_table.h"

namespace ombrel {

class InstalledFiles {
 public:
  struct File {
    std::string path;  // as the manifest names it
    Sha256Digest sha256{};
    std::uint64_t size = 0;
    [[nodiscard]] std::string sha256_hex() const { return digest_hex(sha256); }
  };

  // The records of `cache` as they are now; `cache` must outlive this.
  InstalledFiles(std::string game_folder, VerifiedCacheTable& cache);

  // An installed file with the bytes of `sha256`, other than the one at `except_path`.
  [[nodiscard]] std::optional<File> holding(std::string_view sha256, std::string_view except_path);
  // Whether `file` still holds the bytes it was recorded with.
  [[nodiscard]] bool vouches(const File& file);
  // Every non-empty file recorded when this was made, vouched for or not.
  [[nodiscard]] const std::vector<File>& files() const { return files_; }
  [[nodiscard]] std::string full_path(std::string_view path) const;

 private:
  std::string game_folder_;
  VerifiedCacheTable& cache_;
  std::vector<File> files_;
  std::vector<std::uint32_t> by_digest_;  // places in files_, ordered by digest
};

}  // namespace ombrel
