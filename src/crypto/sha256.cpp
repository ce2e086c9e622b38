#include "crypto/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/block_pipe.h"
#include "common/file.h"
#include "common/system_error.h"
#include "text/ascii.h"

namespace ombrel {

namespace {

// Blocks in flight between reading and hashing.
constexpr std::size_t HASH_BUFFERS = 4;

}  // namespace

Sha256::Sha256() : md_(EVP_MD_CTX_new()) {
  if (md_ != nullptr && EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(md_);
    md_ = nullptr;
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(md_);
}

void Sha256::update(const char* data, std::size_t size) {
  if (md_ != nullptr) EVP_DigestUpdate(md_, data, size);
}

std::string Sha256::hex_digest() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // An allocation failure gives "", which matches no manifest digest.
  if (md_ == nullptr || EVP_DigestFinal_ex(md_, digest.data(), &length) != 1 ||
      length != digest.size()) {
    return {};
  }
  return digest_hex(digest);
}

std::optional<Sha256Digest> Sha256::finish_and_restart() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (md_ == nullptr || EVP_DigestFinal_ex(md_, digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  if (EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) != 1) {
    // Every later digest would be wrong: none is given instead.
    EVP_MD_CTX_free(md_);
    md_ = nullptr;
  }
  return digest;
}

std::optional<Sha256Digest> digest_from_hex(std::string_view hex) {
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest digest{};
  if (hex.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = value(hex[2 * i]);
    const int low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

std::string digest_hex(const Sha256Digest& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 0x0f]);
  }
  return out;
}

Result<FileDigest> sha256_file(const std::string& path, const StopSignal* stop) {
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) return Error{opened.error()};
  return sha256_of(opened.value().get(), stop);
}

Result<FileDigest> sha256_of(int fd, const StopSignal* stop) {
#ifdef POSIX_FADV_SEQUENTIAL
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  Sha256 hash;
  FileDigest result;
  {
    // Reading (a copy out of the page cache) on this thread overlaps hashing on the other.
    BlockPipe hasher(
        [&hash](std::string_view block) {
          hash.update(block.data(), block.size());
          return Status::success();
        },
        HASH_BUFFERS, HASH_BUFFER_SIZE);
    while (true) {
      char* buffer = hasher.acquire();
      // Once per buffer: a file of many gigabytes must not hold up closing the window.
      if (stop != nullptr && stop->requested()) {
        hasher.submit(buffer, 0);
        return Error{std::string(STOPPED_TEXT)};
      }
      const ssize_t n = ::read(fd, buffer, HASH_BUFFER_SIZE);
      if (n < 0 && errno == EINTR) {
        hasher.submit(buffer, 0);
        continue;
      }
      if (n <= 0) {
        const int error = errno;
        hasher.submit(buffer, 0);
        if (n < 0) return Error{system_error_text(error)};
        break;
      }
      hasher.submit(buffer, static_cast<std::size_t>(n));
      result.size += static_cast<std::uint64_t>(n);
    }
    (void)hasher.finish();
  }
  result.sha256 = hash.hex_digest();
  if (result.sha256.empty()) return Error{"cannot compute SHA-256"};
  return result;
}

bool digests_match(std::string_view a, std::string_view b) {
  // An empty text is no digest: it never vouches for anything.
  return !a.empty() && equals_ignoring_ascii_case(a, b);
}

}  // namespace ombrel
