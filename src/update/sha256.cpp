/*
 * Computes SHA-256 through OpenSSL's EVP interface, either over pieces handed in one after another
 * or over a whole file read through one buffer, and compares digests as text. A context that could
 * not be set up is held as null; updates then do nothing, the digest comes out empty, and the file
 * reader turns that into an error.
 */
#include "update/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/ascii.h"
#include "common/file.h"
#include "common/system_error.h"

namespace ombrel {

// A context that fails to initialise is freed and nulled, so null is the one failed state the
// other methods test.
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

// Finalising ends the context, so call this once, after the last update.
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An allocation failure gives "", which matches no manifest digest.
  if (md_ == nullptr || EVP_DigestFinal_ex(md_, digest, &length) != 1) return {};
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0x0f]);
  }
  return out;
}

Result<FileDigest> sha256_file(const std::string& path) {
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) return Error{opened.error()};
  const int fd = opened.value().get();
#ifdef POSIX_FADV_SEQUENTIAL
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  const auto buffer = std::make_unique<char[]>(HASH_BUFFER_SIZE);
  Sha256 hash;
  FileDigest result;
  while (true) {
    const ssize_t n = ::read(fd, buffer.get(), HASH_BUFFER_SIZE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{system_error_text(errno)};
    if (n == 0) break;
    hash.update(buffer.get(), static_cast<std::size_t>(n));
    // Counted from the bytes hashed, so size and digest describe the same content.
    result.size += static_cast<std::uint64_t>(n);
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
