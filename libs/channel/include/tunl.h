#pragma once

#include "zqcredentials.h"

#include <cerrno>
#include <cstdint>

// The host channel: request/response packets to the management controller over a
// channel device (brkci.h), with time-outs, busy retries, sequence checks, reset and
// ping, and the security layer (certificate, ECDH key agreement, AES-256-GCM per packet,
// login) on controllers that support it. Every function answers a channel status: a
// Linux errno number, 0 for success.

#pragma pack(push, 1)
// The 8-byte header at the start of every packet in both directions (little-endian).
struct TUNLHDR
{
    uint16_t Size;     // whole packet, header included; the low 14 bits when sending
    uint16_t Sequence; // echoed by the reply
    uint16_t Command;  // 0xFFFF in a reply marks an error reply
    uint8_t ServiceId; // 0 for controller commands
    uint8_t Flags;     // bit 0: the packet is secured
};
#pragma pack(pop)
static_assert(sizeof(TUNLHDR) == 8, "the packet header is 8 bytes");

enum : int {
    TUNLERR_Success = 0,
    TUNLERR_GeneralFailure = EIO,      // 5
    TUNLERR_CommandFailed = ENOEXEC,   // 8
    TUNLERR_AccessDenied = EACCES,     // 13
    TUNLERR_InvalidParameter = EINVAL, // 22
    TUNLERR_InvalidSize = EINVAL,      // 22
    TUNLERR_BrokenPipe = EPIPE,        // 32
    TUNLERR_BufferTooSmall = ERANGE,   // 34
    TUNLERR_NotReady = EILSEQ,         // 84
    TUNLERR_NotSupported = EOPNOTSUPP, // 95
};
static_assert(TUNLERR_NotReady == 84 && TUNLERR_CommandFailed == 8 && TUNLERR_BufferTooSmall == 34,
              "channel statuses are the Linux errno numbers");

// Error reply code for access denied (32-bit word at offset 8 of an error reply).
constexpr uint32_t kTunlErrorAccessDenied = 0xFFFF0004u;

// Channel types: 0 ordinary, 1 credential check, 8 status probe (never secured).
enum : uint32_t { TUNL_CHANNEL_DEFAULT = 0, TUNL_CHANNEL_CREDENTIALS = 1, TUNL_CHANNEL_STATUS = 8 };

struct CHANNEL;
using HCHANNEL = CHANNEL*;
using TUNL_INIT_CALLBACK = int (*)(HCHANNEL channel, void* context);

// Library start and stop (counted).
void TunlInitialize(void* reserved);
void TunlTerminate();

// A channel object; no device is opened until the first exchange.
int TunlCreateSpecial(HCHANNEL* channel, uint32_t type);
int TunlCreate(HCHANNEL* channel);
int TunlClose(HCHANNEL channel);

// One request and its reply; a time-out of 0 takes the channel's receive time-out.
int TunlPacketExchangeSpecifyTimeout(HCHANNEL channel, const void* request, void* response, int responseLength,
                                     int timeoutMs);
// The same with 180000 ms.
int TunlPacketExchange(HCHANNEL channel, const void* request, void* response, int responseLength);
int TunlSend(HCHANNEL channel, const void* packet);
int TunlRecvSpecifyTimeout(HCHANNEL channel, void* buffer, int bufferLength, int timeoutMs);
int TunlRecv(HCHANNEL channel, void* buffer, int bufferLength);

// 1 when the channel has no device handle or needs a reset, 0 otherwise (84 / 22 on errors).
int TunlNeedsReset(HCHANNEL channel);
int TunlResetSpecial(HCHANNEL channel, int force);
int TunlReset(HCHANNEL channel);
// Resets until the controller answers a ping, for up to the seconds given (0 = 60).
int TunlResetAndVerify(HCHANNEL channel, int seconds);
int TunlPing(HCHANNEL channel);

int TunlGetDefaultRecvTimeout(int* timeoutMs);
int TunlSetDefaultRecvTimeout(int timeoutMs);
int TunlGetRecvTimeout(HCHANNEL channel, int* timeoutMs);
int TunlSetRecvTimeout(HCHANNEL channel, int timeoutMs);
int TunlGetAutoReset(HCHANNEL channel, int* autoReset);
int TunlSetAutoReset(HCHANNEL channel, int autoReset);
void TunlSetAbortEvent(HCHANNEL channel, uint64_t event);
int TunlSetInitCallback(HCHANNEL channel, TUNL_INIT_CALLBACK callback, void* context);

// ---- Security switches and credentials ----

// 1 yes, 0 no, -1 controller generation not yet learnt.
int TunlIsSecuritySupported();
int TunlIsSecurityRequired();
// 0 not yet learnt, 1 off or below generation 5, 2 supported, 3 required.
int TunlGetSecuritySupport();
bool TunlSecurityDisabled();
void TunlDisableSecurity();
void TunlEnableSecurity();
// 1 when no credentials are needed or some are stored.
int TunlHasCredentials();
// Forgets the stored credentials and privileges, then keeps the processed form of these.
int TunlUseCredentials(const zqsrv::Credentials* credentials);
// 0 when the stored credentials log in, 13 when they do not.
int TunlVerifyCredentials();
int TunlGetUserPrivileges(uint32_t* privileges);
// The channel's 32-byte session id (the Redfish session token of a secured channel).
int TunlGetSessionKey(HCHANNEL channel, void* key, int* length);
int TunlLoadCredentials(const char* path);
int TunlSaveCredentials(const char* path);
void TunlClearCredentials();

// A support-library result code as a channel status.
int TranslateErrorCode(int code);

namespace TUNL {

// Holds one channel handle: owned (closed with the wrapper) or borrowed.
class Channel
{
public:
    // Empty: no handle, status 0, not owning.
    Channel() = default;
    // Creates a channel of the type and owns it; status() is the creation's result.
    explicit Channel(uint32_t type);
    // Borrows a handle that somebody else owns.
    explicit Channel(HCHANNEL handle);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Closes an owned handle first; 95 when a borrowed one is held.
    int Create(uint32_t type);
    // 0 without a handle; 95 for a borrowed one, which stays held.
    int Close();

    HCHANNEL handle() const { return m_handle; }
    bool ownsHandle() const { return m_closeTheHandle; }
    // The result of the last operation on the channel (also set by the commands).
    uint32_t status() const { return m_status; }
    void setStatus(uint32_t status) { m_status = status; }

private:
    HCHANNEL m_handle = nullptr;
    uint32_t m_status = 0;
    bool m_closeTheHandle = false;
};

} // namespace TUNL
