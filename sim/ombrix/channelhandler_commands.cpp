// The channel's controller commands besides the BLOB store: status, pass string,
// repository files, the security handshake and the logins.
#include "channelhandler.h"

#include "channelwire.h"
#include "fileutil.h"
#include "simulator.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

namespace ombrix {

namespace {

// An error code goes into the four bytes at offset 8 of a reply. wire::reply fills the packet with
// zeros, so a handler that succeeds leaves that field at 0.
const uint32_t kRefused = 1;
const uint32_t kNotFound = 2;
const uint32_t kAdminPrivileges = 0x000001FF;

// Gives the raw bytes, not hex: 64 for SHA-512 and 48 for SHA-384, the two used below.
std::string digest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

} // namespace

std::string ChannelHandler::getStatus(const Request& req)
{
    // One local copy serves every field of the answer. Offsets not written here stay zero from
    // wire::reply.
    const ChannelScenario s = m_controller->scenario();
    std::string r = wire::reply(req.packet, 100);
    r[16] = static_cast<char>(s.minor);
    r[17] = static_cast<char>(s.major);
    wire::put(r, 18, 4, s.dateWord());
    r[68] = static_cast<char>(s.controllerType);
    r[71] = static_cast<char>(s.generation);
    r[72] = static_cast<char>(s.securityState);
    return r;
}

std::string ChannelHandler::legacyFlash(const Request& req)
{
    std::string r = wire::reply(req.packet, 189);
    if (wire::get(req.packet, 8, 4) != 4) {
        wire::put(r, 8, 4, kRefused);
        return r;
    }
    // The field runs from offset 66 to the end of the reply, 123 bytes. putText keeps at most 122
    // characters and a closing NUL, so a longer pass string is cut and the length stays 189.
    wire::putText(r, 66, 189 - 66, m_controller->scenario().passString);
    return r;
}

std::string ChannelHandler::repository(Device& dev, Request& req)
{
    const uint32_t operation = wire::get(req.packet, 8, 4);
    const uint32_t offset = wire::get(req.packet, 16, 4);
    const std::string name = wire::text(req.packet, 24, 128);
    req.log["operation"] = operation;
    req.log["offset"] = offset;
    req.log["file"] = name;
    std::string r = wire::reply(req.packet, 2088);
    if (operation != 7) {
        wire::put(r, 8, 4, kRefused);
        return r;
    }
    if (name.empty()) {
        // Cancels the transfer.
        if (dev.repositoryFd >= 0) {
            ::close(dev.repositoryFd);
            dev.repositoryFd = -1;
        }
        dev.repositoryName.clear();
        return r;
    }
    if (!isPlainFileName(name)) {
        wire::put(r, 8, 4, kNotFound);
        return r;
    }
    // The descriptor stays open in dev between requests, so the chunks of one file come through
    // the same descriptor. A request for another name closes it and opens the new file.
    if (dev.repositoryFd < 0 || dev.repositoryName != name) {
        if (dev.repositoryFd >= 0) {
            ::close(dev.repositoryFd);
        }
        dev.repositoryName = name;
        dev.repositoryFd = ::open((m_controller->repositoryDirectory() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (dev.repositoryFd < 0) {
        // Drops the name set before the failed open, so that a remembered name goes with an open
        // descriptor.
        dev.repositoryName.clear();
        wire::put(r, 8, 4, kNotFound);
        return r;
    }
    ssize_t n = 0;
    // The 2048 bytes at offset 40 end exactly at the reply's 2088. pread works from the request's
    // offset, so the host may repeat a chunk or ask out of order. A file of 5000 bytes gives 2048,
    // 2048 and 904 at offsets 0, 2048 and 4096; past its end the count is 0, which is also what
    // emptyChunk answers without reading.
    if (!req.emptyChunk) {
        n = ::pread(dev.repositoryFd, &r[40], 2048, offset);
        if (n < 0) {
            wire::put(r, 8, 4, kNotFound);
            return r;
        }
    }
    wire::put(r, 24, 4, static_cast<uint32_t>(n));
    return r;
}

std::string ChannelHandler::getCertificate(Device& dev, const Request& req)
{
    std::string r = wire::reply(req.packet, 3602);
    if (wire::get(req.packet, 8, 2) != 1) {
        wire::put(r, 8, 4, kRefused);
        return r;
    }
    const std::string cert = m_controller->identity().certificate();
    // newKeyPair first forgets the device's earlier keys and hash, so asking for the certificate
    // starts the handshake over and keyAgreement has to follow.
    const std::string point = dev.security.newKeyPair();
    std::string signature = m_controller->identity().signDigest(digest(EVP_sha512(), point));
    if (req.badSignature) {
        // XOR with a nonzero value always changes the byte and keeps the length, so only the
        // signature check can fail, not the reply's layout.
        signature[signature.size() / 2] = static_cast<char>(signature[signature.size() / 2] ^ 0x5A);
    }
    // The limits are the widths of the fields: 14 + 3072 = 3086, 3088 + 256 = 3344 and 3346 + 256
    // = 3602. Longer data would run over the next length field or past the end.
    if (cert.size() > 3072 || point.size() > 256 || signature.size() > 256) {
        wire::put(r, 8, 4, kRefused);
        return r;
    }
    wire::put(r, 12, 2, static_cast<uint32_t>(cert.size()));
    r.replace(14, cert.size(), cert);
    wire::put(r, 3086, 2, static_cast<uint32_t>(point.size()));
    r.replace(3088, point.size(), point);
    wire::put(r, 3344, 2, static_cast<uint32_t>(signature.size()));
    r.replace(3346, signature.size(), signature);
    return r;
}

std::string ChannelHandler::keyAgreement(Device& dev, const Request& req)
{
    std::string r = wire::reply(req.packet, 28);
    // The key field has room for 256 bytes; an uncompressed P-384 point takes 97. agree stands
    // last in the test below, so a packet of the wrong shape does not touch the ECDH key.
    const size_t length = wire::get(req.packet, 8, 2);
    std::string ivBlock;
    // The request's fixed values: 0 after the key, 1 at its end.
    if (req.packet.size() < 901 || length == 0 || length > 256 || wire::get(req.packet, 282, 2) != 0 ||
        static_cast<unsigned char>(req.packet[900]) != 1 ||
        !dev.security.agree(req.packet.substr(10, length), req.packet.substr(884, 16), ivBlock)) {
        wire::put(r, 8, 4, kRefused);
        return r;
    }
    r.replace(12, 16, ivBlock);
    // The hash covers the request from offset 8 through 900 and the reply from 8 through 27, so
    // the IV block must already be in r. certificateLogin checks the client's signature against
    // this hash.
    dev.security.setKeyAgreementHash(digest(EVP_sha384(), req.packet.substr(8, 893) + r.substr(8, 20)));
    return r;
}

std::string ChannelHandler::login(Device& dev, Request& req)
{
    std::string r = wire::reply(req.packet, 56);
    const uint32_t operation = wire::get(req.packet, 8, 4);
    req.log["operation"] = operation;
    SessionStore& sessions = m_controller->simulator().sessions();
    // Logging out succeeds even when no session is open.
    if (operation == 1) {
        if (!dev.sessionStoreId.empty()) {
            sessions.remove(dev.sessionStoreId);
        }
        dev.sessionStoreId.clear();
        dev.sessionId.clear();
        return r;
    }
    const std::string user = wire::text(req.packet, 12, 128);
    std::string password = wire::text(req.packet, 140, 128);
    req.log["user"] = user;
    const bool ok = operation == 0 && !user.empty() && sessions.checkPassword(user, password);
    // Comes before the result is acted on, so this copy is wiped on both paths.
    if (!password.empty()) {
        OPENSSL_cleanse(&password[0], password.size());
    }
    if (!ok) {
        wire::put(r, 8, 4, kRefused);
        return r;
    }
    const SessionStore::Session s = sessions.openForChannel(user, m_controller->scenario().sessionId);
    dev.sessionStoreId = s.id;
    dev.sessionId = s.token;
    wire::put(r, 20, 4, kAdminPrivileges);
    // The token has to be 32 bytes long: replace would otherwise change the reply's length of 56.
    r.replace(24, 32, s.token);
    return r;
}

std::string ChannelHandler::certificateLogin(Device& dev, Request& req)
{
    std::string r = wire::reply(req.packet, 44);
    const size_t certLength = wire::get(req.packet, 16, 4);
    const size_t signatureLength = wire::get(req.packet, 20, 4);
    std::string commonName;
    // The limits follow from the layout: the signature field is 24 + 512 = 536 and the certificate
    // field 536 + 3064 = 3600. The hash is empty until a key agreement has succeeded, so this
    // login needs the handshake first.
    const bool shaped = req.packet.size() >= 3600 && certLength > 0 && certLength <= 3064 && signatureLength > 0 &&
                        signatureLength <= 512 && !dev.security.keyAgreementHash().empty();
    const std::string cert = shaped ? req.packet.substr(536, certLength) : std::string();
    // The chain is checked first and fills commonName; the signature then shows that the client
    // holds the certificate's key. The log therefore names the user even when only the signature
    // fails.
    const bool ok =
        shaped && m_controller->identity().verifyClient(cert, commonName) &&
        ChannelIdentity::verifySignature(cert, dev.security.keyAgreementHash(), req.packet.substr(24, signatureLength));
    req.log["user"] = commonName;
    if (!ok) {
        wire::put(r, 8, 4, kRefused);
        return r;
    }
    const SessionStore::Session s =
        m_controller->simulator().sessions().openForChannel(commonName, m_controller->scenario().sessionId);
    dev.sessionStoreId = s.id;
    dev.sessionId = s.token;
    r.replace(12, 32, s.token);
    return r;
}

} // namespace ombrix
