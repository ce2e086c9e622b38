#pragma once
// SHA-256 as lower-case hex text, through OpenSSL (which uses the CPU's SHA instructions).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/stop_signal.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace ombrel {

inline constexpr std::size_t HASH_BUFFER_SIZE = 65'536;

// A digest as its 32 bytes, for formats that store it in binary.
using Sha256Digest = std::array<std::uint8_t, 32>;

// 64 lower-case hex digits.
[[nodiscard]] std::string digest_hex(const Sha256Digest& digest);
// The digest 64 hex digits (either case) spell; nothing for any other text.
[[nodiscard]] std::optional<Sha256Digest> digest_from_hex(std::string_view hex);

// Incremental digest of a byte stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const char* data, std::size_t size);
  // The digest of everything fed so far, as 64 lower-case hex digits; ends the stream.
  [[nodiscard]] std::string hex_digest();
  // The digest of everything fed so far as bytes; the hash then starts again from nothing, so
  // one object serves a run of digests. Nothing when the library failed.
  [[nodiscard]] std::optional<Sha256Digest> finish_and_restart();

 private:
  evp_md_ctx_st* md_;
};

struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;  // the bytes that were read, which a changing file can make differ
};

// The digest of a regular file's content. Anything else at the path (a link, a FIFO, a device,
// a folder) is refused rather than read, so it never blocks and never matches a digest. A
// requested `stop` ends the hashing within one buffer with STOPPED_TEXT.
[[nodiscard]] Result<FileDigest> sha256_file(const std::string& path,
                                             const StopSignal* stop = nullptr);
// The digest of what is left to read from an open descriptor.
[[nodiscard]] Result<FileDigest> sha256_of(int fd, const StopSignal* stop = nullptr);

// Digest texts compare without regard to ASCII letter case; an empty text matches nothing.
[[nodiscard]] bool digests_match(std::string_view a, std::string_view b);

}  // namespace ombrel
