#pragma once

#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zqsrv {
namespace crypto {

// The trust anchors of every TLS peer and certificate check: the configured CA files
// (GetTrustedCAFiles) and the system's default paths in one X509_STORE. The system
// directory is looked up by subject hash. The system bundle holds over a hundred
// certificates: it is parsed only when a chain needs an issuer that neither the
// configured files nor the directory hold valid and under the key that signed, and then once for the store, which
// answers from then on as if it had been read up front. The store is shared by every
// context until the configured files, the system paths or those files change; a holder
// keeps its store alive while a newer one replaces it. Safe from any thread.
class TrustStore
{
public:
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // The store of the present configuration, made on first use and after a change;
    // null only when OpenSSL cannot make one.
    static std::shared_ptr<const TrustStore> current();

    // Owned by this object; hand it to a context with SSL_CTX_set1_cert_store.
    X509_STORE* store() const { return m_store; }
    // True when the certificate is one of the configured CA files' own.
    bool isControllerCA(const X509* certificate) const;
    // Tells the stores of a process apart: a later store has a higher number.
    uint64_t generation() const { return m_generation; }

private:
    TrustStore() = default;
    bool load();

    uint64_t m_generation = 0;
    X509_STORE* m_store = nullptr;
    STACK_OF(X509) * m_controllerCAs = nullptr;
};

} // namespace crypto
} // namespace zqsrv
