/*
 * Sets up and runs the encrypted side of a channel. TunlSec_CreateChannel allocates the state,
 * TunlSec_NegotiateEncryption fills in the key, both IVs and the key-agreement hash, and
 * TunlSec_Authenticate then logs in and stores the session id that TunlSec_PrepareSendPacket puts
 * into outgoing packets. TunlSec_CloseChannel logs out and wipes that state. Generation, version,
 * security state, privileges and credentials are process-wide and shared by the channels; the
 * first three come from GetStatus replies and decide what the TunlIs... queries answer. The
 * credentials are guarded by a mutex, the other shared values are atomics.
 */
#include "tunlprivate.h"
#include "wirebytes.h"

#include "zqcredentials.h"
#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqrc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace zqsrv;
using namespace zqsrv::crypto;

namespace {

// Three minutes, applied to each request sent through exchange().
constexpr int kSecurityTimeoutMs = 180000;
constexpr uint8_t kSecurityFlags = 0x01;

constexpr uint16_t kCmdGetStatus = 0x0002;
constexpr uint16_t kCmdFandrilInfo = 0x0124;
constexpr uint16_t kCmdGetCertificate = 0x0140;
constexpr uint16_t kCmdKeyAgreement = 0x0141;
constexpr uint16_t kCmdLogin = 0x0078;
constexpr uint16_t kCmdCertificateLogin = 0x014A;
constexpr uint16_t kCmdPing = 0x0FFF;

constexpr uint16_t kSeqGetStatus = 0xFF01;
constexpr uint16_t kSeqFandrilInfo = 0xFF02;
constexpr uint16_t kSeqGetCertificate = 0xFF03;
constexpr uint16_t kSeqKeyAgreement = 0xFF04;
constexpr uint16_t kSeqLogin = 0xFF05;
constexpr uint16_t kSeqLogout = 0xFF06;
constexpr uint16_t kSeqCertificateLogin = 0xFF07;

// Get certificate reply.
constexpr size_t kCertReplyLength = 3602;
// The fields lie back to back at fixed places: certificate 14 to 3086, its length at 12, key 3088
// to 3344, signature 3346 to 3602. The last end equals kCertReplyLength, so a field within its
// maximum cannot reach past the reply.
constexpr size_t kCertOffset = 14;
constexpr size_t kCertMax = 3072;
constexpr size_t kPeerKeyLengthOffset = 3086;
constexpr size_t kPeerKeyOffset = 3088;
constexpr size_t kPeerKeyMax = 256;
constexpr size_t kSignatureLengthOffset = 3344;
constexpr size_t kSignatureOffset = 3346;
constexpr size_t kSignatureMax = 256;

// Key agreement.
constexpr size_t kKeyAgreementLength = 901;
constexpr size_t kKeyAgreementReplyLength = 28;
// Our public key has room from 10 to 266. The 16 IV bytes at 884 end at 900, where one last byte
// completes the 901.
constexpr size_t kOwnKeyLengthOffset = 8;
constexpr size_t kOwnKeyOffset = 10;
constexpr size_t kSendIvOffset = 884;

// Logins.
constexpr size_t kLoginLength = 268;
constexpr size_t kLoginReplyLength = 56;
constexpr size_t kCertLoginLength = 3600;
constexpr size_t kCertLoginReplyLength = 44;
// Signature 24 to 536, then certificate 536 to 3600, which is exactly kCertLoginLength. Changing
// one maximum moves the fields behind it.
constexpr size_t kCertLoginSignatureOffset = 24;
constexpr size_t kCertLoginSignatureMax = 512;
constexpr size_t kCertLoginCertOffset = 536;
constexpr size_t kCertLoginCertMax = 3064;

// Below firmware 1.40 of generation 5 the controller cannot do CNSA.
constexpr uint32_t kLastVersionWithoutCnsa = 0x050127FF;

std::atomic<bool> s_SecurityDisabled{false};
// 0 means that no status reply has been read yet; takeStatus stores 1 or more. The queries rely on
// this to tell "unknown" from "too old".
std::atomic<int> s_Generation{0};
std::atomic<uint32_t> s_PackedVersion{0};
std::atomic<int> s_SecurityState{0};
// Belongs to the process, not to a channel: the latest login overwrites it, and changing the
// credentials sets it back to 0.
std::atomic<uint32_t> s_Privileges{0};

// Guards s_Credentials. As a local static it is constructed on first use, so it does not depend on
// the order in which static objects are initialized. It is not recursive: code running under it
// must not call a function here that locks it again.
std::mutex& credentialMutex()
{
    static std::mutex m;
    return m;
}
Credentials s_Credentials = {};

// Wipes a request that carried a secret when the scope ends.
class WipedBuffer
{
public:
    // The memory starts zeroed, so request fields that are not written go out as 0. The size is
    // kept because the destructor needs it for the wipe.
    explicit WipedBuffer(size_t n) : m_size(n), m_data(static_cast<uint8_t*>(CallocOrThrow(1, n))) {}
    ~WipedBuffer()
    {
        SecureZero(m_data, m_size);
        SafeFree(m_data);
    }
    // The object owns its memory; a copy would free it twice.
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    uint8_t* data() { return m_data; }

private:
    size_t m_size;
    uint8_t* m_data;
};

// A decoded credential text, wiped when the scope ends.
class DecodedText
{
public:
    // get() is null when decoding fails, so callers must test it before using the text.
    explicit DecodedText(const char* encoded) : m_text(DecodeCredential(encoded)) {}
    ~DecodedText() { WipeAndFree(m_text); }
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;
    const char* get() const { return m_text; }

private:
    char* m_text;
};

// Takes no request length: the size that putHeader wrote into the request must match the buffer.
// The reply buffer must hold replyLength bytes.
int exchange(CHANNEL* ch, const uint8_t* request, uint8_t* reply, size_t replyLength)
{
    return TunlPacketExchangeSpecifyTimeout(ch, request, reply, static_cast<int>(replyLength), kSecurityTimeoutMs);
}

// Reads generation, firmware version and security state from a GetStatus reply.
void takeStatus(const uint8_t* reply)
{
    const uint8_t type = reply[68];
    int generation;
    if (type <= 3) {
        generation = 1;
    } else if (type == 4) {
        generation = 2;
    } else if (type == 5) {
        generation = 3;
    } else {
        // Newer types name their generation in byte 71: type 6 with 5 there gives generation 5,
        // with 0 there it falls back to 3.
        generation = reply[71] != 0 ? reply[71] : 3;
    }
    // Packed so that versions compare as plain numbers: generation, major, minor, then a zero
    // byte. Generation 5 with 1.40 gives 0x05012800, just above kLastVersionWithoutCnsa; 1.39
    // gives 0x05012700, which is below it.
    s_PackedVersion = static_cast<uint32_t>(generation) << 24 | static_cast<uint32_t>(reply[17]) << 16 |
                      static_cast<uint32_t>(reply[16]) << 8;
    // Up to generation 4 byte 72 is not used and 3 is stored instead. That value neither makes
    // security required (above 3) nor triggers the CNSA check (6 or more).
    s_SecurityState = generation <= 4 ? 3 : reply[72];
    // Stored last: a thread that sees the first nonzero generation also finds the version and
    // state already in place.
    s_Generation = generation;
}

// Refreshes the shared status over a channel the caller already has. On failure the values of the
// last good reply stay as they were.
int updateStatusOn(CHANNEL* ch)
{
    uint8_t request[8] = {};
    uint8_t reply[100] = {};
    tunlwire::putHeader(request, sizeof(request), kSeqGetStatus, kCmdGetStatus, kSecurityFlags);
    const int status = exchange(ch, request, reply, sizeof(reply));
    if (status != TUNLERR_Success) {
        return status;
    }
    // The word at offset 8 is the controller's result; anything but 0 means that the remaining
    // fields are not to be read.
    if (tunlwire::get32(reply, 8) != 0) {
        return TUNLERR_CommandFailed;
    }
    takeStatus(reply);
    return TUNLERR_Success;
}

// The process-wide form: a fresh status channel, which never uses security.
int updateStatus()
{
    HCHANNEL probe = nullptr;
    int status = TunlCreateSpecial(&probe, TUNL_CHANNEL_STATUS);
    if (status != TUNLERR_Success) {
        return status;
    }
    status = updateStatusOn(probe);
    // Closed before the status is returned, so a failed query does not leave the probe channel
    // open.
    TunlClose(probe);
    return status;
}

// Validates the controller's certificate. Its own self-signed certificate and the
// factory default one are accepted with a warning; any other failure ends the handshake.
int checkControllerCertificate(PublicKeyContext& certificate)
{
    const int rc = certificate->ValidateCertificate();
    if (rc == ZQSRV_RC_Success) {
        return TUNLERR_Success;
    }
    if (rc == ZQSRV_RC_SelfSignedCertificate) {
        LogMessage(ZQ_LOG_WARN, "The controller's channel certificate is self-signed; it is accepted unverified");
        return TUNLERR_Success;
    }
    if (rc == ZQSRV_RC_DefaultCertificate) {
        LogMessage(ZQ_LOG_WARN,
                   "The controller uses its factory default channel certificate; it is accepted unverified");
        return TUNLERR_Success;
    }
    DebugPrint(ZQ_DBG_ERROR, "TunlSec_NegotiateEncryption: Ombrix certificate validation failed (%d)\n", rc);
    LogMessage(ZQ_LOG_ERROR, "The controller's channel certificate failed validation (%s); the channel is refused",
               GetErrorString(rc));
    return TUNLERR_AccessDenied;
}

// Hashes the key's bytes with SHA-512 and checks the signature with the certificate's public key.
// This ties the ECDH key to the certificate; without it the key could come from someone other than
// the certificate's holder.
int verifyPeerKey(PublicKeyContext& certificate, const uint8_t* key, size_t keyLength, const uint8_t* signature,
                  size_t signatureLength)
{
    uint8_t digest[64];
    if (ComputeMsgDigest(ALG_SHA512, key, keyLength, digest, sizeof(digest)) != ZQSRV_RC_Success ||
        certificate->VerifyMsgDigest(ALG_SHA512, digest, sizeof(digest), signature, signatureLength) !=
            ZQSRV_RC_Success) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_NegotiateEncryption: Unable to verify Ombrix's ECDH public key\n");
        LogMessage(ZQ_LOG_ERROR, "Unable to verify Ombrix's ECDH public key; the channel is refused");
        return TUNLERR_AccessDenied;
    }
    return TUNLERR_Success;
}

// ECDH on P-384: writes our public key into the key-agreement request and derives the
// session key from the controller's. The shared secret dies with the ECDH object.
int agreeKey(TunlSecurity& sec, const uint8_t* peerKey, size_t peerKeyLength, uint8_t* request)
{
    // The chain stops at the first failure, and its order matters: the curve comes before the key
    // pair, both keys before the shared secret, and the derived key before it is given to the
    // cipher. The caller passes only a peer key that TunlSec_CheckCertificateReply has accepted.
    ECDH ecdh;
    size_t ownLength = kPeerKeyMax;
    if (ecdh.SetCurve(ALG_ECDH_P384) != ZQSRV_RC_Success || ecdh.GenerateKeyPair() != ZQSRV_RC_Success ||
        ecdh.ExportOurPublicKey(request + kOwnKeyOffset, &ownLength) != ZQSRV_RC_Success ||
        ecdh.ImportPeerPublicKey(peerKey, peerKeyLength) != ZQSRV_RC_Success ||
        ecdh.ComputeSharedSecret() != ZQSRV_RC_Success || ecdh.DeriveKey(DERIVE_QMEX, sec.key) != ZQSRV_RC_Success ||
        sec.cipher.SetKey(&sec.key) != ZQSRV_RC_Success) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_NegotiateEncryption: ECDH key agreement failed\n");
        return TUNLERR_AccessDenied;
    }
    // Written only now because ExportOurPublicKey replaces the capacity in ownLength with the real
    // length.
    tunlwire::put16(request, kOwnKeyLengthOffset, static_cast<uint16_t>(ownLength));
    return TUNLERR_Success;
}

// A learnt generation without channel security.
bool knownBelowGeneration5()
{
    // Read once into a local, so that both comparisons see the same value even if another thread
    // stores a new generation. An unknown generation (0) gives false.
    const int generation = s_Generation;
    return generation >= 1 && generation <= 4;
}

// Only the last 4 of the 12 IV bytes count; the first 8 stay as negotiated. A counter of 7 becomes
// 8 for the next packet. Each direction has its own IV and moves on by one per packet.
void countUp(uint8_t* iv)
{
    tunlwire::put32(iv, 8, tunlwire::get32(iv, 8) + 1);
}

// Ors the bytes together and tests once at the end, so the loop does not stop early at a nonzero
// byte.
bool allZero(const uint8_t* p, size_t n)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc |= p[i];
    }
    return acc == 0;
}

// The caller holds credentialMutex, since stored is the shared s_Credentials. Decoded texts,
// request and reply are wiped on each way out by their destructors.
int loginWithPassword(CHANNEL* ch, const Credentials& stored)
{
    if (s_Generation < 5) {
        return TUNLERR_NotSupported;
    }
    DecodedText user(stored.user.userName);
    DecodedText password(stored.user.password);
    if (user.get() == nullptr || password.get() == nullptr) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_Authenticate: Can't decode the credentials\n");
        return TUNLERR_AccessDenied;
    }
    WipedBuffer request(kLoginLength);
    WipedBuffer reply(kLoginReplyLength);
    tunlwire::putHeader(request.data(), kLoginLength, kSeqLogin, kCmdLogin, kSecurityFlags);
    tunlwire::put32(request.data(), 8, 0);
    // User name 12 to 140 and password 140 to 268, each in a field of 128 bytes; together they
    // fill the request to kLoginLength.
    tunlwire::putText(request.data(), 12, 128, user.get());
    tunlwire::putText(request.data(), 140, 128, password.get());
    const int status = exchange(ch, request.data(), reply.data(), kLoginReplyLength);
    if (status != TUNLERR_Success) {
        return status;
    }
    if (tunlwire::get32(reply.data(), 8) != 0) {
        return TUNLERR_CommandFailed;
    }
    s_Privileges = tunlwire::get32(reply.data(), 20);
    // The 32 bytes from offset 24 end at 56, the end of the reply. From here on
    // TunlSec_PrepareSendPacket sends this id with each secured packet.
    std::memcpy(ch->Security->sessionId, reply.data() + 24, kTunlSessionIdLength);
    return TUNLERR_Success;
}

// Proves possession of the client's private key by signing the hash of this channel's key
// agreement, so TunlSec_NegotiateEncryption must have succeeded first. The signature fits only
// that one handshake and is of no use on another channel.
int loginWithCertificate(CHANNEL* ch, const Credentials& stored)
{
    if (s_Generation < 5) {
        return TUNLERR_NotSupported;
    }
    TunlSecurity& sec = *ch->Security;
    PublicKeyContext* context = stored.publicKey.context;
    // Signing needs the private key, and the controller is sent the certificate, so a context that
    // holds only a part of these is refused before anything is sent.
    if (context == nullptr || !(*context)->HasCertificate() || !(*context)->HasPublicKey() ||
        !(*context)->HasPrivateKey()) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_Authenticate: Client certificate private key is required\n");
        return TUNLERR_AccessDenied;
    }
    WipedBuffer request(kCertLoginLength);
    uint8_t reply[kCertLoginReplyLength] = {};
    uint8_t* req = request.data();
    tunlwire::putHeader(req, kCertLoginLength, kSeqCertificateLogin, kCmdCertificateLogin, kSecurityFlags);
    size_t certLength = kCertLoginCertMax;
    if ((*context)->ExportCertificate(req + kCertLoginCertOffset, &certLength, ENCODING_DER) != ZQSRV_RC_Success) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_Authenticate: Can't get client certificate\n");
        return TUNLERR_AccessDenied;
    }
    size_t signatureLength = kCertLoginSignatureMax;
    if ((*context)->SignMsgDigest(ALG_SHA384, sec.keyAgreementHash, sizeof(sec.keyAgreementHash),
                                  req + kCertLoginSignatureOffset, &signatureLength) != ZQSRV_RC_Success ||
        signatureLength > kCertLoginSignatureMax) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_Authenticate: Can't sign with client certificate\n");
        return TUNLERR_AccessDenied;
    }
    tunlwire::put32(req, 16, static_cast<uint32_t>(certLength));
    tunlwire::put32(req, 20, static_cast<uint32_t>(signatureLength));
    const int status = exchange(ch, req, reply, sizeof(reply));
    // The hash serves one login only. Another certificate login on this channel needs a new
    // negotiation first.
    SecureZero(sec.keyAgreementHash, sizeof(sec.keyAgreementHash));
    if (status != TUNLERR_Success) {
        return status;
    }
    if (tunlwire::get32(reply, 8) != 0) {
        return TUNLERR_CommandFailed;
    }
    std::memcpy(sec.sessionId, reply + 12, kTunlSessionIdLength);
    SecureZero(reply, sizeof(reply));
    // This login takes no privilege mask from the reply, so a fixed nonzero one is set;
    // TunlGetUserPrivileges would treat 0 as not logged in yet.
    s_Privileges = 0x7FFFFFFF;
    return TUNLERR_Success;
}

int logout(CHANNEL* ch)
{
    if (s_Generation < 5) {
        return TUNLERR_NotSupported;
    }
    if (ch->Security->sessionId[0] == 0) {
        return TUNLERR_Success;
    }
    // A session belongs to its device handle; without one there is nothing to end.
    if (ch->hChannel == nullptr) {
        return TUNLERR_Success;
    }
    // A channel waiting for its reset cannot carry the logout request.
    if (ch->bNeedsReset) {
        return TUNLERR_NotReady;
    }
    uint8_t request[kLoginLength] = {};
    uint8_t reply[kLoginReplyLength] = {};
    // Logout uses the login command again; the word at offset 8 tells them apart, 0 for login and
    // 1 for logout.
    tunlwire::putHeader(request, kLoginLength, kSeqLogout, kCmdLogin, kSecurityFlags);
    tunlwire::put32(request, 8, 1);
    const int status = exchange(ch, request, reply, sizeof(reply));
    SecureZero(reply, sizeof(reply));
    if (status != TUNLERR_Success) {
        return status;
    }
    return tunlwire::get32(reply, 8) != 0 ? TUNLERR_CommandFailed : TUNLERR_Success;
}

} // namespace

// Also runs when negotiation or login ended early, so it wipes the fields whether or not they were
// filled. The wipe uses SecureZero because a plain memset just before the memory is released may
// be optimized away.
TunlSecurity::~TunlSecurity()
{
    SecureZero(sendIv, sizeof(sendIv));
    SecureZero(recvIv, sizeof(recvIv));
    SecureZero(sessionId, sizeof(sessionId));
    SecureZero(keyAgreementHash, sizeof(keyAgreementHash));
    SecureZero(recvBuffer, sizeof(recvBuffer));
    SecureZero(sendBuffer, sizeof(sendBuffer));
    SecureZero(scratch, sizeof(scratch));
}

void TunlSec_Initialize()
{
    // Sets the flag in both cases, so calling this again also undoes an earlier
    // TunlDisableSecurity.
    if (Initialize() != ZQSRV_RC_Success) {
        DebugPrint(ZQ_DBG_ERROR,
                   "TunlSec_Initialize: Crypto services aren't available and QMEX Security isn't supported.\n");
        s_SecurityDisabled = true;
    } else {
        s_SecurityDisabled = false;
    }
}

void TunlSec_Terminate()
{
    TunlClearCredentials();
}

// Must succeed before the other hooks that take a channel, most of which use ch->Security without
// a test. Calling it again replaces the old state, which its destructor wipes. Lack of memory is
// reported as ENOMEM.
int TunlSec_CreateChannel(CHANNEL* ch)
{
    try {
        ch->Security.reset(new TunlSecurity());
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return TUNLERR_Success;
}

void TunlSec_CloseChannel(CHANNEL* ch)
{
    if (!ch->Security) {
        return;
    }
    // Has to come before the reset, because the logout request needs the session id and the keys,
    // and before the device handle is closed, because logout does nothing without one. Its result
    // is ignored so that a dead controller cannot keep the secrets in memory.
    logout(ch);
    ch->Security.reset();
}

// On success *peerKey points into cr, so the reply must outlive its use. On failure neither output
// is written.
int TunlSec_CheckCertificateReply(const uint8_t* cr, size_t length, const uint8_t** peerKey, size_t* peerKeyLength)
{
    if (length < kCertReplyLength) {
        return TUNLERR_InvalidParameter;
    }
    if (tunlwire::get32(cr, 8) != 0) {
        return TUNLERR_CommandFailed;
    }
    const size_t certLength = tunlwire::get16(cr, 12);
    const size_t keyLength = tunlwire::get16(cr, kPeerKeyLengthOffset);
    const size_t signatureLength = tunlwire::get16(cr, kSignatureLengthOffset);
    // The lengths come from the controller and are checked before they are used. Zero is refused
    // too, which also catches a reply whose fields were left unfilled.
    if (certLength == 0 || certLength > kCertMax || keyLength == 0 || keyLength > kPeerKeyMax || signatureLength == 0 ||
        signatureLength > kSignatureMax) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_NegotiateEncryption: Malformed certificate reply\n");
        return TUNLERR_AccessDenied;
    }
    PublicKeyContext certificate;
    if (certificate->ImportCertificate(cr + kCertOffset, certLength, ENCODING_DETECT) != ZQSRV_RC_Success) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_NegotiateEncryption: Can't import Ombrix certificate\n");
        return TUNLERR_AccessDenied;
    }
    int status = checkControllerCertificate(certificate);
    if (status == TUNLERR_Success) {
        status = verifyPeerKey(certificate, cr + kPeerKeyOffset, keyLength, cr + kSignatureOffset, signatureLength);
    }
    if (status == TUNLERR_Success) {
        *peerKey = cr + kPeerKeyOffset;
        *peerKeyLength = keyLength;
    }
    return status;
}

// Steps: read the status, fetch and check the certificate reply, agree on the key, then hash the
// exchange and take over the receive IV. These three commands are the ones
// TunlSec_ShouldEncryptPacket leaves in clear, as no key exists yet. Security must be allocated,
// and a failure part way can leave some of its fields already changed.
int TunlSec_NegotiateEncryption(CHANNEL* ch)
{
    static const bool forceEcdhe = std::getenv("FORCE_ECDHE") != nullptr;
    (void)forceEcdhe; // ECDHE is the only key agreement
    TunlSecurity& sec = *ch->Security;

    int status = updateStatusOn(ch);
    if (status != TUNLERR_Success) {
        return status;
    }
    // Comes before the generation test, but older generations pass it, as their stored state is 3;
    // they get NotSupported below.
    if (s_SecurityState >= 6 && s_PackedVersion <= kLastVersionWithoutCnsa) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_NegotiateEncryption: SuiteB/CNSA requires Ombrix 5 v1.40 or later\n");
        LogMessage(ZQ_LOG_ERROR, "SuiteB/CNSA requires Ombrix 5 v1.40 or later");
        return TUNLERR_AccessDenied;
    }
    if (s_Generation < 5) {
        return TUNLERR_NotSupported;
    }

    uint8_t certRequest[10] = {};
    tunlwire::putHeader(certRequest, sizeof(certRequest), kSeqGetCertificate, kCmdGetCertificate, kSecurityFlags);
    tunlwire::put16(certRequest, 8, 1);
    // Stays alive to the end of the function, because peerKey points into it when agreeKey runs.
    std::unique_ptr<uint8_t[]> certReply(new uint8_t[kCertReplyLength]());
    const uint8_t* cr = certReply.get();
    status = exchange(ch, certRequest, certReply.get(), kCertReplyLength);
    if (status != TUNLERR_Success) {
        return status;
    }
    const uint8_t* peerKey = nullptr;
    size_t peerKeyLength = 0;
    status = TunlSec_CheckCertificateReply(cr, kCertReplyLength, &peerKey, &peerKeyLength);
    if (status != TUNLERR_Success) {
        return status;
    }
    // Only 12 of the 16 bytes are random and used as the IV; the last 4 stay zero, though all 16
    // are sent.
    std::memset(sec.sendIv, 0, sizeof(sec.sendIv));
    if (GenerateRandomBytes(sec.sendIv, kTunlIvLength) != ZQSRV_RC_Success) {
        return TUNLERR_AccessDenied;
    }

    uint8_t request[kKeyAgreementLength] = {};
    uint8_t reply[kKeyAgreementReplyLength] = {};
    tunlwire::putHeader(request, kKeyAgreementLength, kSeqKeyAgreement, kCmdKeyAgreement, kSecurityFlags);
    status = agreeKey(sec, peerKey, peerKeyLength, request);
    if (status != TUNLERR_Success) {
        return status;
    }
    tunlwire::put16(request, 282, 0);
    std::memcpy(request + kSendIvOffset, sec.sendIv, sizeof(sec.sendIv));
    request[900] = 1;
    status = exchange(ch, request, reply, sizeof(reply));
    if (status != TUNLERR_Success) {
        return status;
    }
    if (tunlwire::get32(reply, 8) != 0) {
        return TUNLERR_CommandFailed;
    }
    // Covers request and reply without their 8-byte headers, 893 and 20 bytes. The request must
    // therefore not change between sending and hashing. loginWithCertificate signs the result.
    MsgDigest hash(ALG_SHA384);
    if (hash.Update(request + 8, kKeyAgreementLength - 8) != ZQSRV_RC_Success ||
        hash.Update(reply + 8, kKeyAgreementReplyLength - 8) != ZQSRV_RC_Success ||
        hash.Finish(sec.keyAgreementHash, sizeof(sec.keyAgreementHash)) != ZQSRV_RC_Success) {
        return TUNLERR_AccessDenied;
    }
    // Bytes 12 to 28, the end of the reply. The controller chooses this IV, as we chose sendIv.
    std::memcpy(sec.recvIv, reply + 12, sizeof(sec.recvIv));
    return TUNLERR_Success;
}

// Needs a negotiated channel. The old session id and privileges are dropped first, so a failed
// login leaves none behind.
int TunlSec_Authenticate(CHANNEL* ch)
{
    s_Privileges = 0;
    SecureZero(ch->Security->sessionId, kTunlSessionIdLength);
    // Held during the whole login, because the login functions read s_Credentials in place.
    // TunlUseCredentials and the other credential functions may thus wait as long as the exchange
    // takes.
    std::lock_guard<std::mutex> lock(credentialMutex());
    int status;
    switch (s_Credentials.type) {
    case CREDENTIAL_DEFAULT:
    case CREDENTIAL_NONE:
    case CREDENTIAL_SYSTEM_SERVICE:
        // Nothing to log in with is no error: the channel goes on with a session id of zeros, for
        // which TunlSec_GetSessionKey answers NotSupported.
        return TUNLERR_Success;
    case CREDENTIAL_USER_ENCODED:
        status = loginWithPassword(ch, s_Credentials);
        break;
    case CREDENTIAL_CERTIFICATE_CONTEXT:
        status = loginWithCertificate(ch, s_Credentials);
        break;
    default:
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_Authenticate: Invalid CredentialType\n");
        return TUNLERR_AccessDenied;
    }
    // A refusal by the controller becomes AccessDenied, so callers can tell wrong credentials from
    // a transport error, which passes through unchanged.
    if (status == TUNLERR_CommandFailed) {
        LogMessage(ZQ_LOG_ERROR, "The controller refused the channel login");
        return TUNLERR_AccessDenied;
    }
    return status;
}

bool TunlSec_ShouldEncryptPacket(const uint8_t* packet)
{
    if (packet[6] != 0) {
        return false;
    }
    // Dropping the top bit makes 0x8141 count as 0x0141. TunlSec_ProcessRecvPacket uses the same
    // test, so both directions agree on which commands stay in clear.
    const uint16_t command = tunlwire::command(packet) & 0x7FFF;
    return command != kCmdGetStatus && command != kCmdGetCertificate && command != kCmdKeyAgreement &&
           command != kCmdPing;
}

// Turns header and payload into header, ciphertext and tag; the ciphertext also holds the session
// id. out may be packet itself but must have kTunlMaxPacket bytes, since the rest is filled with
// 0xFF. The largest input is 4096 - 48 = 4048 bytes.
int TunlSec_PrepareSendPacket(CHANNEL* ch, const uint8_t* packet, size_t length, uint8_t* out, size_t* outLength)
{
    if (length + kTunlSecureOverhead > kTunlMaxPacket) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_PrepareSendPacket: Packet is too large (%zu)\n", length);
        return TUNLERR_InvalidSize;
    }
    TunlSecurity& sec = *ch->Security;
    if (out != packet) {
        std::memcpy(out, packet, length);
    }
    std::memset(out + length, 0xFF, kTunlMaxPacket - length);
    out[7] |= 0x01;
    std::memcpy(out + length, sec.sessionId, kTunlSessionIdLength);
    // The 8 header bytes stay in clear. A packet of 40 bytes gives a body of 40 + 32 - 8 = 64,
    // placed at 8 to 72, with the tag at 72 to 88; the new size is 88 = 40 + 48.
    const size_t body = length + kTunlSessionIdLength - 8;
    size_t produced = body;
    if (sec.cipher.EncryptGcm(out + 8, body, out + 8, &produced, sec.sendIv, kTunlIvLength, out + 8 + body,
                              kTunlTagLength) != ZQSRV_RC_Success ||
        produced != body) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_PrepareSendPacket: Encryption failed\n");
        return TUNLERR_AccessDenied;
    }
    *outLength = length + kTunlSecureOverhead;
    tunlwire::put16(out, 0, static_cast<uint16_t>(*outLength));
    // The next packet needs a new IV, since GCM must not use one twice with the same key.
    countUp(sec.sendIv);
    return TUNLERR_Success;
}

// *outLength is the room in out on entry and the bytes written on return; a longer packet is cut
// to that room. Packets that TunlSec_ShouldEncryptPacket leaves in clear are copied without
// touching the IV.
int TunlSec_ProcessRecvPacket(CHANNEL* ch, const uint8_t* packet, size_t length, uint8_t* out, size_t* outLength)
{
    if (!TunlSec_ShouldEncryptPacket(packet)) {
        const size_t n = length < *outLength ? length : *outLength;
        std::memcpy(out, packet, n);
        *outLength = n;
        return TUNLERR_Success;
    }
    TunlSecurity& sec = *ch->Security;
    const size_t size = tunlwire::size(packet);
    // size comes from the packet's own header, so it is checked against the bytes received,
    // against the smallest packet (8 + 16 = 24) and against the scratch buffer before use.
    if (length < size || size < 8 + kTunlTagLength || size > kTunlMaxPacket) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_ProcessRecvPacket: Incomplete packet (%zu of %zu bytes)\n", length, size);
        return EPROTO;
    }
    // Only the tag is removed; no session id is expected in this direction. A size of 72 gives
    // plain 56: 48 bytes of ciphertext at 8, the tag at 56. The copied header gets the size 56, so
    // the caller sees an ordinary packet.
    const size_t plain = size - kTunlTagLength;
    std::memcpy(sec.scratch, packet, 8);
    tunlwire::put16(sec.scratch, 0, static_cast<uint16_t>(plain));
    size_t produced = plain - 8;
    // Decrypts into scratch, not out, so the caller receives no data that failed the tag check.
    const int rc = sec.cipher.DecryptGcm(packet + 8, plain - 8, sec.scratch + 8, &produced, sec.recvIv, kTunlIvLength,
                                         packet + plain, kTunlTagLength);
    // Done before the result is looked at: a rejected packet uses up its IV as well.
    countUp(sec.recvIv);
    if (rc != ZQSRV_RC_Success || produced != plain - 8) {
        DebugPrint(ZQ_DBG_ERROR, "TunlSec_ProcessRecvPacket: %s\n",
                   rc == ZQSRV_RC_IncorrectGcmTag ? "GCM tag mismatch" : "Decryption failed");
        SecureZero(sec.scratch, plain);
        return TUNLERR_AccessDenied;
    }
    const size_t n = plain < *outLength ? plain : *outLength;
    std::memcpy(out, sec.scratch, n);
    SecureZero(sec.scratch, plain);
    *outLength = n;
    return TUNLERR_Success;
}

// Hands out the session id of the login. *length is the room in key on entry and 32 on success; on
// failure neither is changed.
int TunlSec_GetSessionKey(CHANNEL* ch, void* key, int* length)
{
    if (!ch->bUsingSecurity || !ch->Security) {
        return TUNLERR_NotSupported;
    }
    if (*length < static_cast<int>(kTunlSessionIdLength)) {
        return TUNLERR_BufferTooSmall;
    }
    if (allZero(ch->Security->sessionId, kTunlSessionIdLength)) {
        return TUNLERR_NotSupported;
    }
    std::memcpy(key, ch->Security->sessionId, kTunlSessionIdLength);
    *length = static_cast<int>(kTunlSessionIdLength);
    return TUNLERR_Success;
}

// Returns 1 for yes, 0 for no and -1 when the controller cannot be asked. A learnt generation is
// reused without asking again; the result of updateStatus is not needed, as a generation still at
// 0 shows the failure.
int TunlIsSecuritySupported()
{
    if (s_SecurityDisabled) {
        return 0;
    }
    if (s_Generation == 0) {
        updateStatus();
        if (s_Generation == 0) {
            return -1;
        }
    }
    return s_Generation <= 4 ? 0 : 1;
}

// Unlike the generation, the security state may change, so from generation 5 on it is read anew
// each time. If that fails, the last known state answers; -1 is returned only if nothing was ever
// learnt.
int TunlIsSecurityRequired()
{
    if (s_SecurityDisabled || knownBelowGeneration5()) {
        return 0;
    }
    if (updateStatus() != TUNLERR_Success && s_Generation == 0) {
        return -1;
    }
    if (s_Generation <= 4) {
        return 0;
    }
    return s_SecurityState > 3 ? 1 : 0;
}

int TunlGetSecuritySupport()
{
    if (s_SecurityDisabled) {
        return 1;
    }
    // Comes first because it also refreshes s_Generation, which the lines below read. Result: 3
    // required, 2 supported, 1 not available, 0 unknown.
    if (TunlIsSecurityRequired() == 1) {
        return 3;
    }
    if (s_Generation > 4) {
        return 2;
    }
    return knownBelowGeneration5() ? 1 : 0;
}

bool TunlSecurityDisabled()
{
    return s_SecurityDisabled;
}

// Changes only what the public functions here answer; the TunlSec_ hooks do not test the flag, so
// a channel with negotiated security keeps it.
void TunlDisableSecurity()
{
    s_SecurityDisabled = true;
}

void TunlEnableSecurity()
{
    s_SecurityDisabled = false;
}

// Also answers 1 where credentials are not needed, so a caller does not ask for them in vain.
int TunlHasCredentials()
{
    if (s_SecurityDisabled || knownBelowGeneration5()) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(credentialMutex());
    return s_Credentials.type != CREDENTIAL_DEFAULT ? 1 : 0;
}

int TunlUseCredentials(const Credentials* credentials)
{
    if (credentials == nullptr) {
        return TUNLERR_InvalidParameter;
    }
    std::lock_guard<std::mutex> lock(credentialMutex());
    // The old set is freed first, so it is gone even if the new one is then refused. Open channels
    // keep the session they have.
    FreeCredentials(&s_Credentials);
    s_Privileges = 0;
    return TranslateErrorCode(ProcessCredentials(credentials, &s_Credentials));
}

void TunlClearCredentials()
{
    std::lock_guard<std::mutex> lock(credentialMutex());
    FreeCredentials(&s_Credentials);
    s_Privileges = 0;
}

int TunlLoadCredentials(const char* path)
{
    Credentials loaded;
    // Zeroed first, because FreeCredentials also runs after a load that failed and must not meet
    // random pointers.
    ZeroCredentials(&loaded);
    int rc = LoadCredentialsFromFile(&loaded, path);
    if (rc == ZQSRV_RC_Success) {
        const int status = TunlUseCredentials(&loaded);
        FreeCredentials(&loaded);
        return status;
    }
    FreeCredentials(&loaded);
    return TranslateErrorCode(rc);
}

int TunlSaveCredentials(const char* path)
{
    std::lock_guard<std::mutex> lock(credentialMutex());
    return TranslateErrorCode(SaveCredentialsToFile(&s_Credentials, path));
}

int TunlVerifyCredentials()
{
    if (s_SecurityDisabled) {
        return TUNLERR_NotSupported;
    }
    const int supported = TunlIsSecuritySupported();
    // Without channel security there is nothing to check, which counts as success.
    if (supported == 0) {
        return TUNLERR_Success;
    }
    if (supported < 0) {
        // Not knowing the controller is no proof that the credentials are good.
        return TUNLERR_NotReady;
    }
    // Tests the credentials in practice: opens a special channel and sends one harmless query that
    // is not among the commands left in clear.
    HCHANNEL check = nullptr;
    int status = TunlCreateSpecial(&check, TUNL_CHANNEL_CREDENTIALS);
    if (status != TUNLERR_Success) {
        return status;
    }
    uint8_t request[8] = {};
    uint8_t reply[24] = {};
    tunlwire::putHeader(request, sizeof(request), kSeqFandrilInfo, kCmdFandrilInfo, kSecurityFlags);
    status = exchange(check, request, reply, sizeof(reply));
    TunlClose(check);
    if (status == TUNLERR_CommandFailed || status == TUNLERR_AccessDenied) {
        DebugPrint(ZQ_DBG_ERROR, "TunlVerifyCredentials: Security is required\n");
        return TUNLERR_AccessDenied;
    }
    if (status != TUNLERR_Success) {
        DebugPrint(ZQ_DBG_ERROR, "TunlVerifyCredentials: Can't communicate with BMC (%d)\n", status);
    }
    return status;
}

// Asks the controller only while no privileges are known. s_Privileges is written by the logins
// alone, so a value can appear only if the check channel logs in; otherwise the call succeeds with
// 0.
int TunlGetUserPrivileges(uint32_t* privileges)
{
    if (privileges == nullptr) {
        return TUNLERR_InvalidParameter;
    }
    // Once, not in a loop: a channel without a login keeps the privileges at 0.
    if (s_Privileges == 0) {
        const int status = TunlVerifyCredentials();
        if (status != TUNLERR_Success) {
            return status;
        }
    }
    *privileges = s_Privileges;
    return TUNLERR_Success;
}
