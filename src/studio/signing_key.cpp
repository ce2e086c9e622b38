#include "studio/signing_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "common/file.h"
#include "common/system_error.h"
#include "crypto/base64.h"
#include "crypto/openssl_error.h"
#include "crypto/signature.h"

namespace ombrel {

namespace {

// A PEM key file is a few hundred bytes.
constexpr std::size_t MAX_KEY_FILE_BYTES = 65'536;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Key text read from disk, wiped before its memory is given back.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An encrypted key would otherwise make OpenSSL ask for a passphrase on the terminal.
int no_passphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) {
  return -1;
}

Status write_new_secret_file(const std::string& path, std::string_view content) {
  // O_EXCL: an existing file, or a link planted at the name, is never written through.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    const int error = errno;
    if (error == EEXIST)
      return Error{fmt::format("{} already exists; a key file is never replaced", path)};
    return Error{fmt::format("cannot create {}: {}", path, system_error_text(error))};
  }
  Status written = write_all(fd.get(), content);
  // The key is the only copy: it must be on the disk before its public half is published.
  if (written.ok()) written = flush_to_disk(fd.get());
  if (Status closed = fd.close(); written.ok() && !closed.ok()) written = closed;
  if (!written.ok()) {
    ::unlink(path.c_str());
    return Error{fmt::format("cannot write {}: {}", path, written.error())};
  }
  return Status::success();
}

Result<std::string> raw_public_key(EVP_PKEY* key) {
  unsigned char raw[ED25519_PUBLIC_KEY_BYTES];
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) {
    return Error{openssl_error("cannot read the public key")};
  }
  return std::string(reinterpret_cast<const char*>(raw), length);
}

}  // namespace

void SigningKey::Free::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

Result<std::string> create_signing_key_file(const std::string& path) {
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
    return Error{openssl_error("cannot make an Ed25519 key")};
  }
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(generated);
  const Result<std::string> public_key = raw_public_key(key.get());
  if (!public_key.ok()) return Error{public_key.error()};

  // Secure memory where OpenSSL has it: the PEM text is wiped when the BIO goes.
  const std::unique_ptr<BIO, BioFree> pem(BIO_new(BIO_s_secmem()));
  if (!pem ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Error{openssl_error("cannot encode the key")};
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &data);
  if (size <= 0 || data == nullptr) return Error{openssl_error("cannot encode the key")};
  if (Status written =
          write_new_secret_file(path, std::string_view(data, static_cast<std::size_t>(size)));
      !written.ok()) {
    return Error{written.error()};
  }
  return base64_encode(public_key.value());
}

Result<SigningKey> SigningKey::load(const std::string& path) {
  Result<std::string> read = read_file(path, MAX_KEY_FILE_BYTES);
  if (!read.ok()) return Error{fmt::format("cannot read {}: {}", path, read.error())};
  const SecretText text(std::move(read).value());
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(text.text().data(), static_cast<int>(text.text().size())));
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr;
  if (key == nullptr) {
    return Error{openssl_error(fmt::format("{} holds no unencrypted private key in PEM", path))};
  }
  SigningKey loaded(key);
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    return Error{fmt::format("{} holds a private key that is not Ed25519", path)};
  }
  return loaded;
}

Result<std::string> SigningKey::sign(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string signature(ED25519_SIGNATURE_BYTES, '\0');
  std::size_t length = signature.size();
  // Ed25519 takes no digest and the whole message in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != ED25519_SIGNATURE_BYTES) {
    return Error{openssl_error("cannot sign")};
  }
  return signature;
}

std::string SigningKey::public_key_base64() const {
  const Result<std::string> raw = raw_public_key(key_.get());
  return raw.ok() ? base64_encode(raw.value()) : std::string();
}

}  // namespace ombrel
