#pragma once
// The simulated operator's HTTPS identity, made at start with OpenSSL: a private certificate
// authority (never written anywhere but the CA file of the run) and a server certificate for
// "localhost" and 127.0.0.1 signed by it. A client trusts the server only when it is given the
// CA file; the system's store does not know it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace lumora::sim {

class TlsIdentity {
  public:
    // Throws std::runtime_error when OpenSSL cannot make the keys or certificates.
    TlsIdentity();
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    const std::string& caPem() const { return caPem_; }
    X509* serverCertificate() const { return cert_; }
    EVP_PKEY* serverKey() const { return key_; }

  private:
    std::string caPem_;
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
};

}  // namespace lumora::sim
