#pragma once
// A certificate authority and a server certificate for 127.0.0.1, made fresh for each test run,
// so no key material lives in the repository.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace ombrel::test {

struct TestCertificates {
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // Writes the CA certificate as PEM, for the client's trusted roots.
  void write_ca_pem(const std::string& path) const;

  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* server_key = nullptr;
  X509* server_cert = nullptr;  // signed by the CA, subjectAltName IP:127.0.0.1
};

}  // namespace ombrel::test
