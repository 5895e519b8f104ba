/*
 * Holds one device's keys and turns its packets from secured to plain and back. newKeyPair starts
 * a negotiation and drops the previous one; agree combines that key with the host's point into the
 * session key and sets one IV for each direction. After that, open uses the receive IV and seal
 * the send IV, and each moves its own counter, so both ends must handle packets in the same order.
 * There is no lock here: callers must not run calls on one object at the same time.
 */
#include "channelsecurity.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

// The secured packet ends with the tag; the session id is the last part of the encrypted body.
const size_t kTag = 16;
const size_t kSessionId = 32;

uint16_t get16(const std::string& p, size_t o)
{
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended. Bytes 40 01
    // give 0x0140, which is 320. The caller makes sure that both bytes exist.
    return static_cast<uint16_t>(static_cast<unsigned char>(p[o]) | (static_cast<unsigned char>(p[o + 1]) << 8));
}

void put16(std::string& p, size_t o, uint16_t v)
{
    p[o] = static_cast<char>(v & 0xff);
    p[o + 1] = static_cast<char>(v >> 8);
}

// The last four IV bytes count packets, little-endian.
void countUp(unsigned char* iv)
{
    // Bytes FF 00 00 00 are 255 and become 00 01 00 00, which is 256. After 0xFFFFFFFF the count
    // goes on at 0, and the first eight bytes never change.
    uint32_t n = static_cast<uint32_t>(iv[8]) | static_cast<uint32_t>(iv[9]) << 8 |
                 static_cast<uint32_t>(iv[10]) << 16 | static_cast<uint32_t>(iv[11]) << 24;
    ++n;
    for (int i = 0; i < 4; ++i) {
        iv[8 + i] = static_cast<unsigned char>(n >> (8 * i));
    }
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

PkeyPtr peerKey(const std::string& point)
{
    // The parameters point at the caller's bytes without copying them, so point must outlive the
    // import. The casts are there because the constructors take non-const pointers.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-384"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
        OSSL_PARAM_construct_end()};
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // Bytes that are not a point on the curve fail in this import, and the caller sees a null key.
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return PkeyPtr(nullptr, EVP_PKEY_free);
    }
    return PkeyPtr(key, EVP_PKEY_free);
}

// AES-256-GCM without additional data; decrypts when tagIn is given.
bool gcm(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t n,
         unsigned char* out, unsigned char* tag)
{
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The cipher is chosen first, then the IV length, and only then are key and IV loaded, because
    // the length must be known when the IV is read.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        return false;
    }
    if (n > 0 && EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(n)) != 1) {
        return false;
    }
    // For decryption the expected tag must be in place before the final call, which compares it.
    // For encryption the tag exists only after that call. Decrypted bytes are already in out when
    // the comparison fails, so a caller must drop them on false.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1) {
        return false;
    }
    if (EVP_CipherFinal_ex(ctx.get(), out + len, &len) != 1) {
        return false;
    }
    return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
}

} // namespace

ChannelSecurity::~ChannelSecurity()
{
    forget();
}

void ChannelSecurity::forget()
{
    // Freeing null is allowed, so this may run at any time and more than once.
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    OPENSSL_cleanse(m_sessionKey, sizeof(m_sessionKey));
    OPENSSL_cleanse(m_sendIv, sizeof(m_sendIv));
    OPENSSL_cleanse(m_recvIv, sizeof(m_recvIv));
    if (!m_hash.empty()) {
        OPENSSL_cleanse(&m_hash[0], m_hash.size());
    }
    m_hash.clear();
    // From here open refuses packets until the next agree, and the emptied hash makes a
    // certificate login fail.
    m_negotiated = false;
}

std::string ChannelSecurity::newKeyPair()
{
    // Frees the old key before m_key is overwritten and ends any session still in use.
    forget();
    m_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    // An uncompressed P-384 point is 1 + 48 + 48 = 97 bytes, so it fits.
    unsigned char point[133];
    size_t n = 0;
    if (m_key == nullptr ||
        EVP_PKEY_get_octet_string_param(m_key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point), &n) != 1) {
        throw std::runtime_error("cannot make the channel's ECDH key");
    }
    return std::string(reinterpret_cast<char*>(point), n);
}

std::string ChannelSecurity::deriveSessionKey(const std::string& secret)
{
    // SHA-384 fills 48 bytes and the other 16 stay zero; all 64 serve as the HMAC key.
    unsigned char k[64] = {};
    unsigned int kLen = 0;
    EVP_Digest(secret.data(), secret.size(), k, &kLen, EVP_sha384(), nullptr);
    // The explicit lengths keep the NUL bytes: without them this literal would end after one byte
    // and the last one would be empty. The message is 4 + 8 + 1 + 17 + 4 = 34 bytes, and the host
    // must build the same ones.
    std::string message("\x01\x00\x00\x00", 4);
    message += "TUNL_KDF";
    message += '\0';
    message += "Ombrix and Server";
    message += std::string("\x00\x02\x00\x00", 4);
    unsigned char mac[64];
    size_t macLen = 0;
    const bool ok = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA512", nullptr, k, sizeof(k),
                              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, sizeof(mac),
                              &macLen) != nullptr;
    OPENSSL_cleanse(k, sizeof(k));
    if (!ok) {
        throw std::runtime_error("cannot derive the channel's session key");
    }
    // The first 32 of the 64 MAC bytes become the AES-256 key.
    std::string key(reinterpret_cast<char*>(mac), 32);
    OPENSSL_cleanse(mac, sizeof(mac));
    return key;
}

bool ChannelSecurity::agree(const std::string& hostPublicKey, const std::string& hostIvBlock,
                            std::string& controllerIvBlock)
{
    PkeyPtr peer = peerKey(hostPublicKey);
    // Nothing has changed up to here, so after a bad point the ECDH key is still there for another
    // try.
    if (!peer || m_key == nullptr || hostIvBlock.size() < 12) {
        return false;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(m_key, nullptr), EVP_PKEY_CTX_free);
    size_t n = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1) {
        return false;
    }
    std::string secret(n, '\0');
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(&secret[0]), &n) != 1) {
        return false;
    }
    // The first derive call gave a size to allocate, the second the length actually written.
    secret.resize(n);
    const std::string key = deriveSessionKey(secret);
    OPENSSL_cleanse(&secret[0], secret.size());
    std::copy(key.begin(), key.end(), m_sessionKey);
    // The host's sending IV is this side's receiving IV. Only the first 12 bytes of its block are
    // used.
    std::copy(hostIvBlock.begin(), hostIvBlock.begin() + 12, m_recvIv);
    // The controller's block is 12 random bytes, kept as the send IV, and 4 zero bytes.
    unsigned char block[16] = {};
    if (RAND_bytes(block, 12) != 1) {
        return false;
    }
    std::copy(block, block + 12, m_sendIv);
    controllerIvBlock.assign(reinterpret_cast<char*>(block), sizeof(block));
    // The ECDH key serves one agreement: a second agree fails until newKeyPair has run again.
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    m_negotiated = true;
    return true;
}

bool ChannelSecurity::open(const std::string& wire, std::string& plain, std::string& sessionId)
{
    // Only the low 14 bits of the first field are the size. It must match the bytes received and
    // be at least 8 + 32 + 16 = 56. A packet refused here does not move the receive counter.
    const size_t size = get16(wire, 0) & 0x3FFF;
    if (!m_negotiated || size != wire.size() || size < 8 + kSessionId + kTag) {
        return false;
    }
    const size_t body = size - 8 - kTag;
    std::vector<unsigned char> out(body + 1);
    unsigned char tag[kTag];
    std::copy(wire.end() - kTag, wire.end(), tag);
    const bool ok = gcm(false, m_sessionKey, m_recvIv, reinterpret_cast<const unsigned char*>(wire.data()) + 8, body,
                        out.data(), tag);
    // Counts before looking at the result, so one packet that fails to decrypt does not put the
    // later ones out of step with the host.
    countUp(m_recvIv);
    if (!ok) {
        return false;
    }
    // A packet of 120 bytes has a body of 96: 64 bytes go to plain after the 8 of the header,
    // making 72, and the last 32 are the session id. Comparing that id is left to the caller.
    plain = wire.substr(0, 8) + std::string(reinterpret_cast<char*>(out.data()), body - kSessionId);
    sessionId.assign(reinterpret_cast<char*>(out.data()) + body - kSessionId, kSessionId);
    put16(plain, 0, static_cast<uint16_t>(plain.size()));
    plain[7] = static_cast<char>(plain[7] & ~1);
    return true;
}

std::string ChannelSecurity::seal(const std::string& plain, bool corruptTag)
{
    // The header stays readable and is copied as it is, so plain must have at least 8 bytes.
    // m_negotiated is not looked at here; a caller must have a successful agree behind it.
    std::string wire = plain.substr(0, 8);
    std::vector<unsigned char> out(plain.size());
    unsigned char tag[kTag];
    if (!gcm(true, m_sessionKey, m_sendIv, reinterpret_cast<const unsigned char*>(plain.data()) + 8, plain.size() - 8,
             out.data(), tag)) {
        throw std::runtime_error("cannot secure a channel reply");
    }
    countUp(m_sendIv);
    // The tag is changed after encryption and counting, so the send counter moves just as for a
    // good reply.
    if (corruptTag) {
        tag[0] ^= 0x5A;
    }
    wire.append(reinterpret_cast<char*>(out.data()), plain.size() - 8);
    wire.append(reinterpret_cast<char*>(tag), kTag);
    // The size now includes the tag: a plain reply of 56 bytes goes out as 72. Replies carry no
    // session id, unlike the packets open takes.
    put16(wire, 0, static_cast<uint16_t>(wire.size()));
    wire[7] = static_cast<char>(wire[7] | 1);
    return wire;
}

} // namespace ombrix
