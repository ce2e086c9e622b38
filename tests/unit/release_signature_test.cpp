// Base64, release keys and signatures: the pieces under signed releases.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "crypto/base64.h"
#include "crypto/signature.h"
#include "studio/signing_key.h"
#include "support/temp_dir.h"

namespace ombrel {
namespace {

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Spelling {
  const char* bytes;
  const char* base64;
};

// RFC 4648, section 10.
TEST(Base64, TestVectorsBothWays) {
  for (const Spelling& row : {Spelling{"", ""}, Spelling{"f", "Zg=="}, Spelling{"fo", "Zm8="},
                              Spelling{"foo", "Zm9v"}, Spelling{"foob", "Zm9vYg=="},
                              Spelling{"fooba", "Zm9vYmE="}, Spelling{"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(row.bytes), row.base64);
    const Result<std::string> decoded = base64_decode(row.base64);
    ASSERT_TRUE(decoded.ok()) << row.base64 << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), row.bytes);
  }
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const Result<std::string> decoded = base64_decode(base64_encode(every_byte));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value(), every_byte);
}

struct Refused {
  const char* name;
  const char* text;
  const char* error;
};

TEST(Base64, RefusesAllButTheOneSpelling) {
  for (const Refused& row : {
           Refused{"padding missing", "Zg", "2 characters, not a multiple of 4"},
           Refused{"short padding", "Zg=", "3 characters, not a multiple of 4"},
           Refused{"unused bits set", "Zh==", "unused bits at the end are not zero"},
           Refused{"url-safe alphabet", "Zm9-", "'-' at position 3 is not a base64 character"},
           Refused{"padding inside", "Zm=v", "'=' at position 2 is not a base64 character"},
           Refused{"padding only", "====", "'=' at position 0 is not a base64 character"},
           Refused{"two groups padded", "Zg==Zg==", "'=' at position 2 is not a base64 character"},
           Refused{"line break", "Zm9\n", "byte 0x0a at position 3 is not a base64 character"},
       }) {
    const Result<std::string> decoded = base64_decode(row.text);
    ASSERT_FALSE(decoded.ok()) << row.name;
    EXPECT_EQ(decoded.error(), row.error) << row.name;
  }
}

// RFC 8032, section 7.1, TEST 2: a signature made elsewhere verifies here, and only over its
// message.
TEST(ReleaseSignature, VerifiesTheRfc8032TestVector) {
  const std::string public_key =
      base64_encode(from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
  const std::string signature = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(verify_signature("\x72", signature, {public_key}).ok());
  EXPECT_EQ(verify_signature("\x73", signature, {public_key}).error(),
            "the signature does not verify with 1 release key");
}

TEST(ReleaseSignature, SignatureFileText) {
  const std::string signature(64, '\x5a');
  const std::string text = signature_file_text(signature);
  EXPECT_EQ(text.size(), 89u);
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& served : {text, text.substr(0, 88), text.substr(0, 88) + "\r\n"}) {
    const Result<std::string> parsed = parse_signature_file(served);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value(), signature);
  }
  for (const Refused& row : {
           Refused{"empty", "", "the file is empty"},
           Refused{"white space only", " \n", "the file is empty"},
           Refused{"leading space", " Zm9v", "not base64: 5 characters, not a multiple of 4"},
           Refused{"too short", "Zm9vYmFy\n", "6 bytes, an Ed25519 signature has 64"},
       }) {
    const Result<std::string> parsed = parse_signature_file(row.text);
    ASSERT_FALSE(parsed.ok()) << row.name;
    EXPECT_EQ(parsed.error(), row.error) << row.name;
  }
}

class SigningKeyFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string key_path = dir / "release.pem";
};

TEST_F(SigningKeyFile, MadeSignedAndVerified) {
  const Result<std::string> public_key = create_signing_key_file(key_path);
  ASSERT_TRUE(public_key.ok()) << public_key.error();
  ASSERT_TRUE(decode_public_key(public_key.value()).ok());

  struct stat info {};
  ASSERT_EQ(::stat(key_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(key_path).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

  const Result<SigningKey> key = SigningKey::load(key_path);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key.value().public_key_base64(), public_key.value());
  const std::string manifest = "{\"version\": \"1.0\"}";
  const Result<std::string> signature = key.value().sign(manifest);
  ASSERT_TRUE(signature.ok()) << signature.error();
  EXPECT_EQ(signature.value().size(), ED25519_SIGNATURE_BYTES);

  EXPECT_TRUE(verify_signature(manifest, signature.value(), {public_key.value()}).ok());
  EXPECT_FALSE(verify_signature(manifest + " ", signature.value(), {public_key.value()}).ok());
  // A damaged key among the trusted ones neither stops the others nor goes unmentioned.
  EXPECT_TRUE(verify_signature(manifest, signature.value(), {"AAAA", public_key.value()}).ok());
  EXPECT_EQ(
      verify_signature(manifest + " ", signature.value(), {"AAAA", public_key.value()}).error(),
      "the signature does not verify with 2 release keys; key 1 is unusable: 3 bytes, an "
      "Ed25519 public key has 32");
}

TEST_F(SigningKeyFile, NeverReplacesAnything) {
  ASSERT_TRUE(create_signing_key_file(key_path).ok());
  const std::string first = contents(key_path);
  const Result<std::string> again = create_signing_key_file(key_path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), key_path + " already exists; a key file is never replaced");
  EXPECT_EQ(contents(key_path), first);

  // A link planted at the name is not followed to create its target.
  const std::string link = dir / "planted.pem";
  ASSERT_EQ(::symlink((dir / "elsewhere.pem").c_str(), link.c_str()), 0);
  EXPECT_FALSE(create_signing_key_file(link).ok());
  EXPECT_NE(::access((dir / "elsewhere.pem").c_str(), F_OK), 0);
}

TEST_F(SigningKeyFile, LoadRefusesWhatIsNotAnEd25519PrivateKey) {
  EXPECT_EQ(SigningKey::load(key_path).error(),
            "cannot read " + key_path + ": No such file or directory");

  std::ofstream(key_path) << "not a key\n";
  EXPECT_EQ(SigningKey::load(key_path).error().rfind(key_path + " holds no unencrypted", 0), 0u);

  // A P-256 key, made here: signing with it would give a signature no launcher accepts.
  EVP_PKEY* other = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(other, nullptr);
  FILE* out = std::fopen(key_path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(PEM_write_PrivateKey(out, other, nullptr, nullptr, 0, nullptr, nullptr), 1);
  std::fclose(out);
  EVP_PKEY_free(other);
  EXPECT_EQ(SigningKey::load(key_path).error(),
            key_path + " holds a private key that is not Ed25519");
}

}  // namespace
}  // namespace ombrel
