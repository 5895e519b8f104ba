#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>

namespace ombrix {

// The controller's half of one device's channel security: its ECDH key of the
// negotiation, the AES-256-GCM session key both sides derive, the two IV counters
// (one per direction) and the key-agreement hash a certificate login signs.
class ChannelSecurity
{
public:
    ChannelSecurity() = default;
    ~ChannelSecurity();
    ChannelSecurity(const ChannelSecurity&) = delete;
    ChannelSecurity& operator=(const ChannelSecurity&) = delete;

    // A fresh ECDH key pair on P-384; answers its public point (uncompressed).
    std::string newKeyPair();
    // Derives the session key from the host's public point, takes the host's IV block
    // (its sending IV) and answers the controller's IV block. False when the point is bad.
    bool agree(const std::string& hostPublicKey, const std::string& hostIvBlock, std::string& controllerIvBlock);
    void setKeyAgreementHash(const std::string& hash) { m_hash = hash; }
    const std::string& keyAgreementHash() const { return m_hash; }
    bool negotiated() const { return m_negotiated; }
    void forget();

    // A secured packet from the host: header, encrypted body and session id, tag. Gives
    // the plain packet (Size lowered, Flags bit 0 cleared) and the session id it carried.
    // The receive counter moves on whether or not the packet opens.
    bool open(const std::string& wire, std::string& plain, std::string& sessionId);
    // Secures a reply: encrypted body and tag, Size raised by 16, Flags bit 0 set.
    std::string seal(const std::string& plain, bool corruptTag);

    // The session key from an ECDH secret, as both sides derive it.
    static std::string deriveSessionKey(const std::string& secret);

private:
    EVP_PKEY* m_key = nullptr;
    unsigned char m_sessionKey[32] = {};
    unsigned char m_sendIv[12] = {};
    unsigned char m_recvIv[12] = {};
    std::string m_hash;
    bool m_negotiated = false;
};

} // namespace ombrix
