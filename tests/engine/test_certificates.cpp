/*
 * Makes, in memory, a self-signed test authority and a certificate signed by it for a TLS server
 * at 127.0.0.1. The authority comes first, because the server certificate takes its issuer name
 * and signature from it. The object owns both keys and both certificates until it is destroyed;
 * only the authority's certificate, without its key, is written out. Steps that are checked throw
 * on failure.
 */
#include "test_certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace ombrel::test {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // The "hash" value is computed from the certificate's public key, so that key must be set before
  // this call.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // Adds a copy, so the original is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starts an hour back, so a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate names and signs itself, which is why its subject is filled in
  // first.
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients that connect by address match this entry, not the common name.
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  // Last, since the signature covers every field and extension set above.
  check(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

}  // namespace

TestCertificates::TestCertificates() {
  ca_key = new_key();
  ca_cert = new_cert(ca_key, "Ombrel Test CA", nullptr, nullptr, 1);
  server_key = new_key();
  server_cert = new_cert(server_key, "127.0.0.1", ca_cert, ca_key, 2);
}

TestCertificates::~TestCertificates() {
  X509_free(server_cert);
  EVP_PKEY_free(server_key);
  X509_free(ca_cert);
  EVP_PKEY_free(ca_key);
}

void TestCertificates::write_ca_pem(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "CA file");
  // Kept in a variable so the file is closed before a failure throws.
  const bool written = PEM_write_X509(file, ca_cert) == 1;
  std::fclose(file);
  check(written, "CA file");
}

}  // namespace ombrel::test
