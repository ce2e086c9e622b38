/*
 * Reads and writes the text form of Ed25519 signatures and checks a signature against a list of
 * public keys. Keys and signatures arrive as base64 and are decoded and measured before use.
 * verify_signature decodes each key in turn and passes it to verified_by, stopping at the first
 * match. A key that cannot be used does not end the search; its reason is collected and appears
 * only if no key matches.
 */
#include "crypto/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <memory>

#include "crypto/base64.h"
#include "crypto/openssl_error.h"

namespace ombrel {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

constexpr std::string_view TRAILING_SPACE = " \t\r\n";

// 1: verified; 0: not by this key; an error: the key or the library could not be used.
Result<bool> verified_by(std::string_view message, std::string_view signature,
                         std::string_view raw_key) {
  // OpenSSL gives null for a raw key of the wrong length; decode_public_key has already checked
  // for 32 bytes by then.
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(raw_key), raw_key.size()));
  if (!key) return Error{openssl_error("not an Ed25519 public key")};
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes inside the signature scheme: no digest is named, and the message goes in
  // whole, in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Error{openssl_error("cannot start a verification")};
  }
  const int verified = EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(),
                                        bytes_of(message), message.size());
  // A signature that does not match leaves its reason in the queue; it is no fault here.
  ERR_clear_error();
  // Only 1 counts as a match. Zero and negative results both become false, so the caller moves on
  // to the next key.
  return verified == 1;
}

}  // namespace

Result<std::string> decode_public_key(std::string_view base64) {
  Result<std::string> raw = base64_decode(base64);
  if (!raw.ok()) return Error{fmt::format("not base64: {}", raw.error())};
  // Valid base64 of another length is refused here, with both sizes in the message.
  if (raw.value().size() != ED25519_PUBLIC_KEY_BYTES) {
    return Error{fmt::format("{} bytes, an Ed25519 public key has {}", raw.value().size(),
                             ED25519_PUBLIC_KEY_BYTES)};
  }
  return raw;
}

std::string signature_file_text(std::string_view signature) {
  // 64 bytes make (64 + 2) / 3 * 4 = 88 characters, and the newline is the 89th. The length of
  // `signature` is not checked here.
  return base64_encode(signature) + "\n";
}

Result<std::string> parse_signature_file(std::string_view text) {
  // Finds the last character to keep, so white space in front or in the middle stays and fails the
  // decoding. A text of nothing but white space gives npos, like an empty one.
  const std::size_t end = text.find_last_not_of(TRAILING_SPACE);
  if (end == std::string_view::npos) return Error{"the file is empty"};
  Result<std::string> raw = base64_decode(text.substr(0, end + 1));
  if (!raw.ok()) return Error{fmt::format("not base64: {}", raw.error())};
  if (raw.value().size() != ED25519_SIGNATURE_BYTES) {
    return Error{fmt::format("{} bytes, an Ed25519 signature has {}", raw.value().size(),
                             ED25519_SIGNATURE_BYTES)};
  }
  return raw;
}

Status verify_signature(std::string_view message, std::string_view signature,
                        const std::vector<std::string>& public_keys) {
  std::string unusable;
  for (std::size_t i = 0; i < public_keys.size(); ++i) {
    Result<std::string> raw = decode_public_key(public_keys[i]);
    // A key that does not decode becomes a failed Result, so it is reported through the same
    // branch as a key that OpenSSL rejects.
    Result<bool> verified =
        raw.ok() ? verified_by(message, signature, raw.value()) : Result<bool>(Error{raw.error()});
    if (verified.ok() && verified.value()) return Status::success();
    if (!verified.ok())
      unusable += fmt::format("; key {} is unusable: {}", i + 1, verified.error());
  }
  // An empty key list skips the loop and ends here with "0 release keys", so having no keys is a
  // failure and not a pass.
  return Error{fmt::format("the signature does not verify with {} {}{}", public_keys.size(),
                           public_keys.size() == 1 ? "release key" : "release keys", unusable)};
}

}  // namespace ombrel
