#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <string>

namespace ombrix {

// The controller's TLS identity: a CA ("ca.pem", "ca.key") and a server certificate for
// 127.0.0.1, ::1, localhost and the listening address signed by it ("server.pem",
// "server.key"), made on first start and kept in the state directory, so clients verify
// the server against ca.pem. Keys are of one kind, P-384 or RSA (the kinds a client's
// certificate code accepts); files of another kind are made anew.
class TlsMaterial
{
public:
    enum class KeyKind { P384, Rsa };

    explicit TlsMaterial(std::string stateDir, KeyKind kind = KeyKind::P384, std::string address = "127.0.0.1");
    // "p384" or "rsa"; false for any other name.
    static bool parseKeyKind(const std::string& name, KeyKind& kind);
    ~TlsMaterial();
    TlsMaterial(const TlsMaterial&) = delete;
    TlsMaterial& operator=(const TlsMaterial&) = delete;

    // Loads or makes the files; throws std::runtime_error on failure.
    void prepare();
    // A server context for TLS 1.2 and 1.3. It asks for (but does not require) a client
    // certificate only while certificate requests are on, as a controller does only where
    // a certificate login needs one. Owned by this object.
    SSL_CTX* serverContext();
    void setRequestClientCertificates(bool on) { m_requestClientCerts = on; }
    bool requestsClientCertificates() const { return m_requestClientCerts; }

    // A client certificate for commonName signed by the CA (or self-signed), written as
    // "<name>.pem" and "<name>.key" (0600) in the state directory; answers both paths.
    void issueClientCertificate(const std::string& name, const std::string& commonName, KeyKind kind, bool selfSigned,
                                std::string& certFile, std::string& keyFile);

    std::string caFile() const { return m_dir + "/ca.pem"; }

private:
    static int onClientHello(SSL* ssl, int* alert, void* arg);

    std::string m_dir;
    KeyKind m_kind;
    std::string m_address;
    SSL_CTX* m_ctx = nullptr;
    std::atomic<bool> m_requestClientCerts{false};
};

} // namespace ombrix
