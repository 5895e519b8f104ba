#pragma once

#include "brkci.h"
#include "tunl.h"
#include "zqcrypto.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The channel object and the hooks between the channel core and its security layer.

constexpr uint64_t kChannelSignature = 0x6E616843; // "Chan"
constexpr uint64_t kChannelClosedSignature = 0xDEADBEEF;
constexpr size_t kTunlMaxPacket = 4096;
// A secured packet from the host carries the session id and the GCM tag.
constexpr size_t kTunlSecureOverhead = 48;
constexpr size_t kTunlSessionIdLength = 32;
constexpr size_t kTunlTagLength = 16;
constexpr size_t kTunlIvLength = 12;

// What the security layer keeps for one channel; wiped when the channel closes.
struct TunlSecurity
{
    zqsrv::crypto::SymmetricKey key{zqsrv::crypto::ALG_AES256_GCM};
    zqsrv::crypto::SymmetricCipher cipher;
    uint8_t sendIv[16] = {};
    uint8_t recvIv[16] = {};
    uint8_t sessionId[kTunlSessionIdLength] = {};
    uint8_t keyAgreementHash[48] = {};
    uint8_t recvBuffer[kTunlMaxPacket] = {};
    uint8_t sendBuffer[kTunlMaxPacket] = {};
    uint8_t scratch[kTunlMaxPacket] = {};

    ~TunlSecurity();
};

struct CHANNEL
{
    uint64_t Signature = kChannelSignature;
    uint32_t ChannelType = 0;
    uint64_t SendCount = 2;
    uint64_t SendSize = 4096;
    uint64_t RecvCount = 2;
    uint64_t RecvSize = 4096;
    uint32_t Priority = 0;
    uint32_t RecvTimeout = 0;
    BRKCI_HANDLE hChannel = nullptr;
    uint64_t AbortEvent = 0;
    std::recursive_mutex Lock;
    TUNL_INIT_CALLBACK InitCallback = nullptr;
    void* InitCallbackContext = nullptr;
    bool bUsingSecurity = false;
    std::unique_ptr<TunlSecurity> Security;
    bool bNeedsNegotiation = false;
    std::atomic<bool> bNeedsReset{false};
    bool bAutoReset = false;
    // Set while the channel is prepared; calls from the preparing thread bypass the
    // lock, which that thread holds.
    std::atomic<bool> bInitInProgress{false};
    std::thread::id initThread;
    int ChannelNumber = -1;
    CHANNEL* Next = nullptr;
    CHANNEL* Prev = nullptr;

    bool initByThisThread() const { return bInitInProgress && initThread == std::this_thread::get_id(); }
};

namespace tunlcore {

bool isStarted();
bool validChannel(HCHANNEL channel);
// Closes the device handle: ChannelNumber -1, hChannel null.
void closeDevice(CHANNEL* channel);

// The checks of a received reply against its request: error reply, sizes.
int checkReply(const uint8_t* reply, size_t received, size_t responseLength);

} // namespace tunlcore

// ---- Hooks of the security layer ----
void TunlSec_Initialize();
void TunlSec_Terminate();
int TunlSec_CreateChannel(CHANNEL* channel);
void TunlSec_CloseChannel(CHANNEL* channel);
int TunlSec_NegotiateEncryption(CHANNEL* channel);
// The controller's get-certificate reply: its certificate validated and its signature over
// the ECDH public key verified; gives that key within the reply.
int TunlSec_CheckCertificateReply(const uint8_t* reply, size_t length, const uint8_t** peerKey, size_t* peerKeyLength);
int TunlSec_Authenticate(CHANNEL* channel);
bool TunlSec_ShouldEncryptPacket(const uint8_t* packet);
int TunlSec_PrepareSendPacket(CHANNEL* channel, const uint8_t* packet, size_t length, uint8_t* out, size_t* outLength);
int TunlSec_ProcessRecvPacket(CHANNEL* channel, const uint8_t* packet, size_t length, uint8_t* out, size_t* outLength);
int TunlSec_GetSessionKey(CHANNEL* channel, void* key, int* length);
