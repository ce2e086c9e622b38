#include "update/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

namespace ombrel {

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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An allocation failure gives "", which matches no manifest digest.
  if (md_ == nullptr || EVP_DigestFinal_ex(md_, digest, &length) != 1) return {};
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 0x0f]);
  }
  return out;
}

std::string sha256_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
#ifdef POSIX_FADV_SEQUENTIAL
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  const auto buffer = std::make_unique<char[]>(HASH_BUFFER_SIZE);
  Sha256 hash;
  while (true) {
    const ssize_t n = ::read(fd, buffer.get(), HASH_BUFFER_SIZE);
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    hash.update(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return hash.hex_digest();
}

bool digests_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace ombrel
