#pragma once

#include <openssl/ssl.h>

#include <string>

namespace ombrix {

// The controller's TLS identity: a CA ("ca.pem", "ca.key") and a server certificate for
// 127.0.0.1, ::1 and localhost signed by it ("server.pem", "server.key"), made on first
// start and kept in the state directory, so clients verify the server against ca.pem.
class TlsMaterial
{
public:
    explicit TlsMaterial(std::string stateDir);
    ~TlsMaterial();
    TlsMaterial(const TlsMaterial&) = delete;
    TlsMaterial& operator=(const TlsMaterial&) = delete;

    // Loads or makes the files; throws std::runtime_error on failure.
    void prepare();
    // A server context for TLS 1.2 and 1.3 that asks for (but does not require) a client
    // certificate from the same CA. Owned by this object.
    SSL_CTX* serverContext();

    std::string caFile() const { return m_dir + "/ca.pem"; }

private:
    std::string m_dir;
    SSL_CTX* m_ctx = nullptr;
};

} // namespace ombrix
