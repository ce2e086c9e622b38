#pragma once
// The publisher's side of release signatures: making a key file and signing with it. The
// private key lives only in the file the user named and, while signing, in OpenSSL's memory.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

struct evp_pkey_st;

namespace ombrel {

// Creates a new Ed25519 private key in `path` (PEM, PKCS #8, mode 0600). Never replaces
// anything: an existing file or link at `path` is an error. Returns the public key in base64.
[[nodiscard]] Result<std::string> create_signing_key_file(const std::string& path);

class SigningKey {
 public:
  // Reads an Ed25519 private key in PEM from `path`.
  [[nodiscard]] static Result<SigningKey> load(const std::string& path);

  // The 64 bytes of the Ed25519 signature of `message`.
  [[nodiscard]] Result<std::string> sign(std::string_view message) const;
  // The matching public key in base64, as the launcher's build takes it.
  [[nodiscard]] std::string public_key_base64() const;

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  explicit SigningKey(evp_pkey_st* key) : key_(key) {}
  std::unique_ptr<evp_pkey_st, Free> key_;
};

}  // namespace ombrel
