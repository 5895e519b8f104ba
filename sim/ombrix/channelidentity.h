#pragma once

#include <openssl/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

// The controller's channel certificate, which signs its ECDH keys, in the kinds a test
// switches to: "good" (issued by the simulator's CA, as ca.pem in the state directory
// names it), "self-signed", "default-issuer" (issued by the factory's "Default Issuer
// (Do not trust)") and "unknown-ca" (issued by a CA nobody trusts). Keys are P-384.
// It also checks client certificates of the channel's certificate login.
class ChannelIdentity
{
public:
    explicit ChannelIdentity(std::string stateDir);
    ~ChannelIdentity();
    ChannelIdentity(const ChannelIdentity&) = delete;
    ChannelIdentity& operator=(const ChannelIdentity&) = delete;

    static bool validKind(const std::string& kind);
    void setKind(const std::string& kind);
    std::string kind() const;

    // The current certificate as DER.
    std::string certificate();
    // A signature (ECDSA, DER) over a SHA-512 digest with the current certificate's key.
    std::string signDigest(const std::string& digest);

    // Whether the DER certificate chains to the simulator's CA; gives its common name.
    bool verifyClient(const std::string& der, std::string& commonName) const;
    // Whether the signature over the SHA-384 digest verifies with the certificate's key.
    static bool verifySignature(const std::string& der, const std::string& digest, const std::string& signature);

private:
    struct Identity;
    Identity& current();

    std::string m_dir;
    mutable std::mutex m_mutex;
    std::string m_kind = "good";
    std::map<std::string, std::unique_ptr<Identity>> m_made;
};

} // namespace ombrix
