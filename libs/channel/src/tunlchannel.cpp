/*
 * Exchanges packets with a device through a channel whose handle is opened on first use and
 * reopened after failures. Public calls check the library and the channel, take the channel's
 * lock, run createAndPrepare when the handle is missing or marked for reset, and then use
 * sendPacket and recvPacket. Device errors go through mapDeviceStatus, which sets the reset mark
 * that later calls act on. During preparation the initialising thread bypasses lock and reset, so
 * that negotiation and the init callback can exchange packets on the same channel. TunlInitialize
 * must run before channels are created; the last TunlTerminate closes those still listed.
 */
#include "tunlprivate.h"
#include "wirebytes.h"

#include "cclock.h"
#include "zqdebuglog.h"
#include "zqrc.h"

#include <algorithm>
#include <new>

using zqsrv::DebugPrint;
using zqsrv::ZQ_DBG_DETAIL;
using zqsrv::ZQ_DBG_ERROR;

namespace {

constexpr int kExchangeTimeoutMs = 180000;
// Longest single device read; longer timeouts are spent in slices of this size.
constexpr int kMaxReadWaitMs = 6000;
constexpr int kBusyRetries = 10;
constexpr int kCreateAttempts = 5;
constexpr uint16_t kPingCommand = 0x0FFF;
constexpr uint16_t kPingSequence = 0xFFEE;

// Atomic because isStarted reads it without taking g_lifecycle.
std::atomic<int> g_startCount{0};
// Serialises the first start and the last stop against each other.
std::mutex g_lifecycle;
// In milliseconds. Copied into each new channel, and used directly when a channel's own timeout is
// 0.
std::atomic<int> g_defaultRecvTimeout{60000};
// Never destroyed: a channel closed during static destruction still finds it.
std::recursive_mutex& listMutex()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}
// Head of the doubly linked list of open channels, guarded by listMutex.
CHANNEL* g_head = nullptr;

// Device-layer status to channel status, applying the reset marks to the channel.
int mapDeviceStatus(CHANNEL* ch, int device)
{
    // Codes above 41 have no case of their own and end as TUNLERR_GeneralFailure.
    if (device > 41) {
        device = 41;
    }
    // These codes also change the channel, so they return before the plain mapping below. Codes 25
    // and 1 drop the handle at once; 20, 36 and 38 keep it open until the reset.
    switch (device) {
    case 25:
        ch->bNeedsReset = true;
        tunlcore::closeDevice(ch);
        return TUNLERR_BrokenPipe;
    case 1:
        tunlcore::closeDevice(ch);
        ch->bNeedsReset = true;
        return ENODEV;
    case 20:
        ch->bNeedsReset = true;
        return EBUSY;
    case 36:
    case 38:
        ch->bNeedsReset = true;
        return TUNLERR_BrokenPipe;
    default:
        break;
    }
    switch (device) {
    case 0:
        return TUNLERR_Success;
    case 2:
        return ENODEV;
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        return ENOMEM;
    case 5:
    case 6:
    case 11:
    case 39:
        return TUNLERR_InvalidParameter;
    case 12:
    case 13:
        return ENOENT;
    // recvPacket treats this code and 34 as "nothing yet" and keeps polling, so neither marks the
    // channel.
    case 21:
        return EAGAIN;
    case 24:
        return TUNLERR_AccessDenied;
    case 31:
        return TUNLERR_NotSupported;
    case 34:
        return ETIMEDOUT;
    default:
        return TUNLERR_GeneralFailure;
    }
}

// Opens a device handle for the channel, retrying busy or failing devices.
int createDevice(CHANNEL* ch)
{
    int device = BrkCiSuccess;
    BRKCI_HANDLE handle = nullptr;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (attempt > 0) {
            CClock::sleepMs(2000);
        }
        device = BrkCiCreate(nullptr, &handle, ch->SendCount, ch->SendSize, ch->RecvCount, ch->RecvSize, ch->Priority);
        // Success, no devices and access denied end the loop at once. Other failures are tried
        // again after 2 seconds, so five failed attempts cost 8 seconds of waiting.
        if (device == BrkCiSuccess || device == BrkCiErrNoDevices || device == BrkCiErrAccessDenied) {
            break;
        }
    }
    if (device == BrkCiSuccess) {
        ch->hChannel = handle;
        ch->ChannelNumber = BrkCiGetChannelNumber(handle);
    } else {
        ch->ChannelNumber = -1;
    }
    return mapDeviceStatus(ch, device);
}

int createOrResetDevice(CHANNEL* ch)
{
    BRKCI_HANDLE old = ch->hChannel;
    // The old handle is detached before the new one is opened. A failed open may call closeDevice
    // through mapDeviceStatus, and with hChannel already null that cannot close the old handle,
    // which is closed once below.
    if (old != nullptr) {
        ch->hChannel = nullptr;
        ch->ChannelNumber = -1;
        CClock::sleepMs(100);
    }
    int status = createDevice(ch);
    if (old != nullptr) {
        BrkCiClose(old);
        if (status != TUNLERR_Success) {
            // With one device, the old handle held it until now.
            status = createDevice(ch);
        }
    }
    return status;
}

// Discards replies left from before the reset, which could otherwise be read ahead of the answer
// to a new request. At most 8 are read, without waiting. The device status is not mapped, so an
// empty queue leaves the channel unmarked.
void drainRecvQueue(CHANNEL* ch)
{
    uint8_t stale[8];
    const int noWait = 0;
    for (int i = 0; i < 8; ++i) {
        int device = BrkCiSuccess;
        BrkCiRecv(ch->hChannel, stale, sizeof(stale), &device, &noWait);
        if (device != BrkCiSuccess) {
            break;
        }
    }
}

int prepareOpenDevice(CHANNEL* ch)
{
    CClock::sleepMs(100);
    drainRecvQueue(ch);
    // Recording this thread and raising the flag sends nested exchanges down the direct path.
    // Without it, a packet sent by the negotiation or the callback could find the channel still
    // marked for reset and start another createAndPrepare inside this one.
    ch->initThread = std::this_thread::get_id();
    ch->bInitInProgress = true;
    int status = TUNLERR_Success;
    if (ch->bUsingSecurity) {
        const int supported = TunlIsSecuritySupported();
        if (supported < 0) {
            status = TUNLERR_NotReady;
        } else if (supported == 0) {
            ch->bUsingSecurity = false;
        } else {
            // While this is set, sendPacket and recvPacket pass packets unchanged, which the
            // negotiation needs because no keys are agreed yet. It is cleared before
            // TunlSec_Authenticate, so that step already runs over the negotiated encryption.
            ch->bNeedsNegotiation = true;
            status = TunlSec_NegotiateEncryption(ch);
            if (status == TUNLERR_NotSupported) {
                ch->bUsingSecurity = false;
                ch->bNeedsNegotiation = false;
                status = TUNLERR_Success;
            } else if (status == TUNLERR_Success) {
                ch->bNeedsNegotiation = false;
                status = TunlSec_Authenticate(ch);
                if (status == TUNLERR_NotSupported) {
                    status = TUNLERR_Success;
                }
            }
        }
    }
    // The callback runs last, when the channel can already exchange packets, and a status other
    // than success from it fails the whole open.
    if (status == TUNLERR_Success && ch->InitCallback != nullptr) {
        status = ch->InitCallback(ch, ch->InitCallbackContext);
    }
    ch->bInitInProgress = false;
    if (status != TUNLERR_Success) {
        tunlcore::closeDevice(ch);
        // Access denied is kept apart because TunlResetAndVerify stops on it. Other causes,
        // including the callback's own codes, become TUNLERR_BrokenPipe.
        return status == TUNLERR_AccessDenied ? TUNLERR_AccessDenied : TUNLERR_BrokenPipe;
    }
    // Cleared only once every step has succeeded; after a failure the handle is closed, so a later
    // exchange has to open it again.
    ch->bNeedsReset = false;
    return TUNLERR_Success;
}

int createAndPrepare(CHANNEL* ch)
{
    const int status = createOrResetDevice(ch);
    if (status != TUNLERR_Success) {
        return status;
    }
    return prepareOpenDevice(ch);
}

// Works on the per-channel send buffer when encrypting, so the caller must hold the channel's lock
// or be its initialising thread.
int sendPacket(CHANNEL* ch, const uint8_t* packet)
{
    if (ch->hChannel == nullptr) {
        return TUNLERR_BrokenPipe;
    }
    // Only the low 14 bits count as length: a size field of 0x4010 means 16 bytes.
    size_t length = tunlwire::size(packet) & 0x3FFF;
    if (length < kBrkCiMinPacket || length > kBrkCiMaxPacket) {
        return TUNLERR_InvalidSize;
    }
    const uint8_t* wire = packet;
    if (ch->bUsingSecurity && !ch->bNeedsNegotiation && TunlSec_ShouldEncryptPacket(packet)) {
        size_t secured = 0;
        const int status = TunlSec_PrepareSendPacket(ch, packet, length, ch->Security->sendBuffer, &secured);
        if (status != TUNLERR_Success) {
            return status;
        }
        wire = ch->Security->sendBuffer;
        length = secured;
    }
    int device = BrkCiSuccess;
    BrkCiSend(ch->hChannel, wire, length, &device);
    // Up to 10 resends, 50 ms apart, so about half a second. The status is mapped only after the
    // last attempt, which keeps a short busy spell from marking the channel.
    for (int retry = 0; device == BrkCiErrBusy && retry < kBusyRetries; ++retry) {
        CClock::sleepMs(50);
        BrkCiSend(ch->hChannel, wire, length, &device);
    }
    return mapDeviceStatus(ch, device);
}

int recvPacket(CHANNEL* ch, uint8_t* buffer, size_t length, int timeoutMs, size_t* received)
{
    *received = 0;
    if (ch->hChannel == nullptr) {
        return TUNLERR_BrokenPipe;
    }
    if (length < kBrkCiMinPacket) {
        return TUNLERR_BufferTooSmall;
    }
    // Encrypted packets land in the channel's own buffer and reach the caller's only after
    // decryption, so the room for the read is that buffer's size and not the caller's.
    const bool secure = ch->bUsingSecurity && !ch->bNeedsNegotiation;
    uint8_t* target = secure ? ch->Security->recvBuffer : buffer;
    const size_t room = secure ? kTunlMaxPacket : length;

    // Rounds up to whole seconds, in 64 bits so that adding 999 cannot overflow: 1 becomes 1000,
    // 1500 becomes 2000, and 0 stays 0.
    const int64_t budgetMs = (static_cast<int64_t>(timeoutMs) + 999) / 1000 * 1000;
    CStopwatch elapsed;
    elapsed.start();
    size_t n = 0;
    int status = TUNLERR_Success;
    for (;;) {
        const int64_t left = budgetMs - elapsed.elapsedMs();
        // A zero budget polls once without waiting. Otherwise each read waits for what is left, at
        // most 6000 ms and at least 1, since the remainder can reach zero or below. A budget of
        // 20000 gives waits of about 6000, 6000, 6000 and 2000.
        const int wait =
            budgetMs == 0 ? 0 : static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(kMaxReadWaitMs, left)));
        int device = BrkCiSuccess;
        n = BrkCiRecv(ch->hChannel, target, room, &device, &wait);
        status = mapDeviceStatus(ch, device);
        // Once the budget is spent, the last of these codes is what the caller gets as its
        // timeout.
        if (status == EAGAIN || status == ETIMEDOUT) {
            if (elapsed.elapsedMs() < budgetMs) {
                continue;
            }
        } else if (status == EBUSY) {
            // A busy device may answer at once, so the pause keeps this from becoming a tight
            // loop.
            CClock::sleepMs(1000);
            if (elapsed.elapsedMs() < budgetMs) {
                continue;
            }
        }
        break;
    }
    if (status != TUNLERR_Success) {
        return status;
    }
    if (n < kBrkCiMinPacket) {
        DebugPrint(ZQ_DBG_ERROR, "RecvPacket: Runt packet (%zu bytes)\n", n);
        return EPROTO;
    }
    if (secure) {
        // Passes the room in the caller's buffer in and takes the decrypted length out.
        size_t plain = length;
        status = TunlSec_ProcessRecvPacket(ch, target, n, buffer, &plain);
        if (status != TUNLERR_Success) {
            return status;
        }
        n = plain;
    }
    *received = n;
    return TUNLERR_Success;
}

int packetExchange(CHANNEL* ch, const uint8_t* request, uint8_t* response, size_t responseLength, int timeoutMs)
{
    int status = sendPacket(ch, request);
    if (status != TUNLERR_Success) {
        return status;
    }
    const uint16_t sent = tunlwire::sequence(request);
    size_t received = 0;
    // A reply with another sequence number may belong to an earlier request that timed out, so it
    // is dropped and the next one read. Three mismatches give EPROTO. Each read gets the full
    // timeout, so the whole wait can reach three times the value passed in.
    for (int reads = 0;; ++reads) {
        if (reads == 3) {
            return EPROTO;
        }
        status = recvPacket(ch, response, responseLength, timeoutMs, &received);
        if (status != TUNLERR_Success) {
            return status;
        }
        const uint16_t got = tunlwire::sequence(response);
        if (got == sent) {
            break;
        }
        DebugPrint(ZQ_DBG_ERROR, "PacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n", sent, got);
    }
    return tunlcore::checkReply(response, received, responseLength);
}

CHANNEL* checkedChannel(HCHANNEL channel, int& status)
{
    // Tested before the channel, so that a call made while the library is stopped does not touch
    // the pointer.
    if (!tunlcore::isStarted()) {
        status = TUNLERR_NotReady;
        return nullptr;
    }
    if (!tunlcore::validChannel(channel)) {
        status = TUNLERR_InvalidParameter;
        return nullptr;
    }
    status = TUNLERR_Success;
    return channel;
}

// Runs the call on a checked channel; 84 or 22 without one.
template <class F> int onChannel(HCHANNEL channel, F call)
{
    int status = TUNLERR_Success;
    CHANNEL* ch = checkedChannel(channel, status);
    return ch == nullptr ? status : call(ch);
}

// The caller's value wins, then the channel's, then the library default; 0 means "not set" at the
// first two levels.
int effectiveTimeout(const CHANNEL* ch, int timeoutMs)
{
    if (timeoutMs != 0) {
        return timeoutMs;
    }
    return ch->RecvTimeout != 0 ? static_cast<int>(ch->RecvTimeout) : g_defaultRecvTimeout.load();
}

void linkChannel(CHANNEL* ch)
{
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    ch->Next = g_head;
    ch->Prev = nullptr;
    if (g_head != nullptr) {
        g_head->Prev = ch;
    }
    g_head = ch;
}

void unlinkChannel(CHANNEL* ch)
{
    std::lock_guard<std::recursive_mutex> lock(listMutex());
    if (ch->Prev != nullptr) {
        // The head moves only if it is this channel. With both links cleared at the end, unlinking
        // a channel that is not in the list changes nothing.
        ch->Prev->Next = ch->Next;
    } else if (g_head == ch) {
        g_head = ch->Next;
    }
    if (ch->Next != nullptr) {
        ch->Next->Prev = ch->Prev;
    }
    ch->Next = nullptr;
    ch->Prev = nullptr;
}

} // namespace

namespace tunlcore {

bool isStarted()
{
    return g_startCount.load() != 0;
}

bool validChannel(HCHANNEL channel)
{
    // Reads through the pointer, so the channel's memory must still exist. TunlClose overwrites
    // the signature just before it frees the channel.
    return channel != nullptr && channel->Signature == kChannelSignature;
}

void closeDevice(CHANNEL* ch)
{
    // May be called repeatedly: the handle is cleared after closing, so it is closed only once.
    if (ch->hChannel != nullptr) {
        BrkCiClose(ch->hChannel);
        ch->hChannel = nullptr;
    }
    ch->ChannelNumber = -1;
}

int checkReply(const uint8_t* reply, size_t received, size_t responseLength)
{
    // Command 0xFFFF marks an error reply. It is tested before the sizes, so a short error reply
    // still counts as a failed command; the code at 8 is read only if 12 bytes arrived.
    if (tunlwire::command(reply) == 0xFFFF) {
        if (received >= 12 && tunlwire::get32(reply, 8) == kTunlErrorAccessDenied) {
            return TUNLERR_AccessDenied;
        }
        return TUNLERR_CommandFailed;
    }
    const size_t size = tunlwire::size(reply);
    // Tells a buffer that is too small from a reply cut short. A stated size of 64 with a 32-byte
    // buffer gives TUNLERR_BufferTooSmall; with a 128-byte buffer and 40 bytes received it gives
    // EPROTO.
    if (size > responseLength) {
        DebugPrint(ZQ_DBG_ERROR, "PacketExchange: Buffer overflow (%zu > %zu)\n", size, responseLength);
        return TUNLERR_BufferTooSmall;
    }
    if (received < size) {
        DebugPrint(ZQ_DBG_ERROR, "PacketExchange: Incomplete packet (%zu of %zu bytes)\n", received, size);
        return EPROTO;
    }
    return TUNLERR_Success;
}

} // namespace tunlcore

int TranslateErrorCode(int code)
{
    // Several codes share one result, so the original cannot be recovered from it. Codes without a
    // case become TUNLERR_GeneralFailure.
    switch (code) {
    case ZQSRV_RC_Success:
        return TUNLERR_Success;
    case ZQSRV_RC_Canceled:
        return TUNLERR_NotReady;
    case ZQSRV_RC_InvalidData:
    case ZQSRV_RC_ConflictingOptions:
        return EPROTO;
    case ZQSRV_RC_MissingParameter:
    case ZQSRV_RC_InvalidParameter:
        return TUNLERR_InvalidParameter;
    case ZQSRV_RC_AccessDenied:
        return TUNLERR_AccessDenied;
    case ZQSRV_RC_NotSupported:
        return TUNLERR_NotSupported;
    default:
        return TUNLERR_GeneralFailure;
    }
}

void TunlInitialize(void*)
{
    std::lock_guard<std::mutex> lifecycle(g_lifecycle);
    // Later starts only raise the count, and each needs its own TunlTerminate.
    if (g_startCount.fetch_add(1) == 0) {
        BrkCiInitialize(nullptr);
        {
            std::lock_guard<std::recursive_mutex> lock(listMutex());
            g_head = nullptr;
        }
        TunlSec_Initialize();
    }
}

void TunlTerminate()
{
    std::lock_guard<std::mutex> lifecycle(g_lifecycle);
    const int before = g_startCount.load();
    // A surplus stop is logged and leaves the count at zero, so the next start initialises
    // normally.
    if (before <= 0) {
        DebugPrint(ZQ_DBG_ERROR, "Negative init count!\n");
        return;
    }
    if (before == 1) {
        // Closing needs the library started; the count drops once the list is empty.
        for (;;) {
            CHANNEL* head = nullptr;
            {
                // The list lock is held just to read the head. TunlClose then unlinks that channel
                // itself, so each round shortens the list until it is empty. Each close sleeps for
                // a second, which makes the last stop slower with every channel left open.
                std::lock_guard<std::recursive_mutex> lock(listMutex());
                head = g_head;
            }
            if (head == nullptr) {
                break;
            }
            TunlClose(head);
        }
        TunlSec_Terminate();
        BrkCiTerminate();
    }
    g_startCount.fetch_sub(1);
}

// Sets up the channel's memory and settings only; the device is opened by the first call that
// needs it.
int TunlCreateSpecial(HCHANNEL* channel, uint32_t type)
{
    if (!tunlcore::isStarted()) {
        return TUNLERR_NotReady;
    }
    if (channel == nullptr) {
        return TUNLERR_InvalidParameter;
    }
    *channel = nullptr;
    // Types 0, 1, 4 and 5 may be secured, 2, 3, 6 and 7 use 1024-byte packets, and 3 and 5 set
    // RecvCount to 4. Type 5 may thus be secured with RecvCount 4, while type 3 combines the
    // smaller packets with that count.
    const bool mayUseSecurity = type == 0 || type == 1 || type == 4 || type == 5;
    const bool security = mayUseSecurity && TunlIsSecuritySupported() == 1;

    CHANNEL* ch = new (std::nothrow) CHANNEL();
    if (ch == nullptr) {
        return ENOMEM;
    }
    ch->ChannelType = type;
    if (type == 2 || type == 3 || type == 6 || type == 7) {
        ch->SendSize = 1024;
        ch->RecvSize = 1024;
    }
    if (type == 3 || type == 5) {
        ch->RecvCount = 4;
    }
    ch->RecvTimeout = static_cast<uint32_t>(g_defaultRecvTimeout.load());
    if (security) {
        ch->bUsingSecurity = true;
        const int status = TunlSec_CreateChannel(ch);
        if (status != TUNLERR_Success) {
            ch->Signature = kChannelClosedSignature;
            delete ch;
            return status;
        }
    }
    // Linked only when nothing can fail any more, so the error paths above can delete the channel
    // without unlinking it.
    linkChannel(ch);
    *channel = ch;
    return TUNLERR_Success;
}

int TunlCreate(HCHANNEL* channel)
{
    return TunlCreateSpecial(channel, TUNL_CHANNEL_DEFAULT);
}

int TunlClose(HCHANNEL channel)
{
    if (!tunlcore::validChannel(channel)) {
        return TUNLERR_InvalidParameter;
    }
    CHANNEL* ch = channel;
    {
        // Waits for an exchange running on another thread. The block ends before the delete
        // because the mutex is part of the channel and must be unlocked before it is destroyed.
        std::lock_guard<std::recursive_mutex> lock(ch->Lock);
        if (ch->Security) {
            TunlSec_CloseChannel(ch);
        }
    }
    // The channel leaves the list before it is freed, or TunlTerminate could pick up a dangling
    // head.
    unlinkChannel(ch);
    tunlcore::closeDevice(ch);
    CClock::sleepMs(1000);
    ch->Signature = kChannelClosedSignature;
    delete ch;
    return TUNLERR_Success;
}

int TunlPacketExchangeSpecifyTimeout(HCHANNEL channel, const void* request, void* response, int responseLength,
                                     int timeoutMs)
{
    int status = TUNLERR_Success;
    CHANNEL* ch = checkedChannel(channel, status);
    if (ch == nullptr) {
        return status;
    }
    if (request == nullptr || response == nullptr || responseLength < 8 || timeoutMs < 0) {
        return TUNLERR_InvalidParameter;
    }
    const int timeout = effectiveTimeout(ch, timeoutMs);
    const auto* req = static_cast<const uint8_t*>(request);
    auto* resp = static_cast<uint8_t*>(response);
    const size_t respLength = static_cast<size_t>(responseLength);
    // Negotiation and the init callback arrive here while the channel is being opened, so they
    // skip the reset logic and use the new handle directly.
    if (ch->initByThisThread()) {
        return packetExchange(ch, req, resp, respLength, timeout);
    }
    // With auto reset off, a marked channel refuses exchanges until the caller resets it.
    if (ch->bNeedsReset && !ch->bAutoReset) {
        return TUNLERR_BrokenPipe;
    }
    std::lock_guard<std::recursive_mutex> lock(ch->Lock);
    // The second pass runs only if the first failed, marked the channel, and auto reset is on.
    // Device status 36 on receive, for example, leads to a reopen and one resend with the same
    // sequence number, so the device may see a request twice. A plain timeout sets no mark and is
    // not resent.
    for (int pass = 0; pass < 2; ++pass) {
        if (ch->hChannel == nullptr || ch->bNeedsReset) {
            status = createAndPrepare(ch);
            if (status != TUNLERR_Success) {
                return status;
            }
        }
        // Covers a channel whose handle is still open but whose encryption has to be agreed again.
        // The init flag is raised for the same reason as in prepareOpenDevice.
        if (ch->bNeedsNegotiation && ch->bUsingSecurity) {
            ch->initThread = std::this_thread::get_id();
            ch->bInitInProgress = true;
            status = TunlSec_NegotiateEncryption(ch);
            ch->bInitInProgress = false;
            if (status != TUNLERR_Success) {
                return status;
            }
            ch->bNeedsNegotiation = false;
        }
        status = packetExchange(ch, req, resp, respLength, timeout);
        if (status == TUNLERR_Success || !(ch->bNeedsReset && ch->bAutoReset)) {
            break;
        }
    }
    return status;
}

int TunlPacketExchange(HCHANNEL channel, const void* request, void* response, int responseLength)
{
    return TunlPacketExchangeSpecifyTimeout(channel, request, response, responseLength, kExchangeTimeoutMs);
}

int TunlSend(HCHANNEL channel, const void* packet)
{
    int status = TUNLERR_Success;
    CHANNEL* ch = checkedChannel(channel, status);
    if (ch == nullptr) {
        return status;
    }
    if (packet == nullptr) {
        return TUNLERR_InvalidParameter;
    }
    const auto* p = static_cast<const uint8_t*>(packet);
    if (ch->initByThisThread()) {
        return sendPacket(ch, p);
    }
    // Unlike an exchange, a lone send refuses a marked channel even with auto reset on; the caller
    // has to reset it first.
    if (ch->bNeedsReset) {
        return TUNLERR_BrokenPipe;
    }
    std::lock_guard<std::recursive_mutex> lock(ch->Lock);
    if (ch->hChannel == nullptr) {
        status = createAndPrepare(ch);
        if (status != TUNLERR_Success) {
            return status;
        }
    }
    return sendPacket(ch, p);
}

int TunlRecvSpecifyTimeout(HCHANNEL channel, void* buffer, int bufferLength, int timeoutMs)
{
    int status = TUNLERR_Success;
    CHANNEL* ch = checkedChannel(channel, status);
    if (ch == nullptr) {
        return status;
    }
    if (buffer == nullptr || bufferLength < 8 || timeoutMs < 0) {
        return TUNLERR_InvalidParameter;
    }
    auto* b = static_cast<uint8_t*>(buffer);
    const size_t length = static_cast<size_t>(bufferLength);
    const int timeout = effectiveTimeout(ch, timeoutMs);
    size_t received = 0;
    if (ch->initByThisThread()) {
        // The initialising thread gets the packet without the size checks made below.
        return recvPacket(ch, b, length, timeout, &received);
    }
    if (ch->bNeedsReset) {
        return TUNLERR_BrokenPipe;
    }
    std::lock_guard<std::recursive_mutex> lock(ch->Lock);
    if (ch->hChannel == nullptr) {
        status = createAndPrepare(ch);
        if (status != TUNLERR_Success) {
            return status;
        }
    }
    status = recvPacket(ch, b, length, timeout, &received);
    if (status != TUNLERR_Success) {
        return status;
    }
    const size_t size = tunlwire::size(b);
    if (size > length) {
        return TUNLERR_BufferTooSmall;
    }
    // An error reply may be shorter than its header states and still counts as received. The
    // caller has to look at the command field, since success here does not mean that the device
    // accepted a request.
    if (received < size && tunlwire::command(b) != 0xFFFF) {
        return EPROTO;
    }
    return TUNLERR_Success;
}

int TunlRecv(HCHANNEL channel, void* buffer, int bufferLength)
{
    // Timeout 0 selects the channel's own setting.
    return TunlRecvSpecifyTimeout(channel, buffer, bufferLength, 0);
}

// Answers 1 for a channel that has not been opened yet as well. Values other than 0 and 1 are
// error codes from the channel check.
int TunlNeedsReset(HCHANNEL channel)
{
    return onChannel(channel, [](CHANNEL* ch) { return ch->hChannel == nullptr || ch->bNeedsReset ? 1 : 0; });
}

int TunlResetSpecial(HCHANNEL channel, int force)
{
    int status = TUNLERR_Success;
    CHANNEL* ch = checkedChannel(channel, status);
    if (ch == nullptr) {
        return status;
    }
    // A reset at this point would replace the handle that the surrounding open is still preparing.
    if (ch->initByThisThread()) {
        DebugPrint(ZQ_DBG_ERROR, "TunlResetSpecial: Reset invalid during init callback\n");
        return TUNLERR_InvalidParameter;
    }
    std::lock_guard<std::recursive_mutex> lock(ch->Lock);
    // Without force, an open and unmarked channel is left alone and reported as a success.
    if (ch->hChannel == nullptr || force != 0 || ch->bNeedsReset) {
        return createAndPrepare(ch);
    }
    return TUNLERR_Success;
}

int TunlReset(HCHANNEL channel)
{
    return TunlResetSpecial(channel, 0);
}

// A reset counts only when a ping is answered afterwards. Access denied or a missing device during
// the reset ends the loop at once; other failures, including those of the ping, are tried again
// after a second.
int TunlResetAndVerify(HCHANNEL channel, int seconds)
{
    const int64_t budgetMs = static_cast<int64_t>(seconds == 0 ? 60 : seconds) * 1000;
    CStopwatch elapsed;
    elapsed.start();
    for (;;) {
        int status = TunlResetSpecial(channel, 1);
        if (status == TUNLERR_Success) {
            status = TunlPing(channel);
            if (status == TUNLERR_Success) {
                return TUNLERR_Success;
            }
        } else if (status == TUNLERR_AccessDenied || status == ENODEV) {
            return status;
        }
        // The budget is checked between rounds and does not interrupt one. A single ping may wait
        // up to 180 seconds, so the call can last well beyond a limit of 60.
        if (elapsed.elapsedMs() > budgetMs) {
            DebugPrint(ZQ_DBG_ERROR, "TunlResetAndVerify: no answer within %d s (last status %d)\n",
                       static_cast<int>(budgetMs / 1000), status);
            return ETIMEDOUT;
        }
        CClock::sleepMs(1000);
    }
}

int TunlPing(HCHANNEL channel)
{
    // Header plus an empty body. The reply's content is not examined: a matching sequence number
    // and a reply that passes checkReply are enough.
    uint8_t request[16] = {};
    uint8_t response[16] = {};
    tunlwire::putHeader(request, sizeof(request), kPingSequence, kPingCommand, 0);
    return TunlPacketExchangeSpecifyTimeout(channel, request, response, sizeof(response), kExchangeTimeoutMs);
}

int TunlGetDefaultRecvTimeout(int* timeoutMs)
{
    if (timeoutMs == nullptr) {
        return TUNLERR_InvalidParameter;
    }
    *timeoutMs = g_defaultRecvTimeout;
    return TUNLERR_Success;
}

int TunlSetDefaultRecvTimeout(int timeoutMs)
{
    // Zero is refused because it means "not set" elsewhere. Existing channels keep the value they
    // copied when they were created.
    if (timeoutMs <= 0) {
        return TUNLERR_InvalidParameter;
    }
    g_defaultRecvTimeout = timeoutMs;
    return TUNLERR_Success;
}

int TunlGetRecvTimeout(HCHANNEL channel, int* timeoutMs)
{
    return onChannel(channel, [timeoutMs](CHANNEL* ch) {
        if (timeoutMs == nullptr) {
            return TUNLERR_InvalidParameter;
        }
        *timeoutMs = static_cast<int>(ch->RecvTimeout);
        return TUNLERR_Success;
    });
}

int TunlSetRecvTimeout(HCHANNEL channel, int timeoutMs)
{
    return onChannel(channel, [timeoutMs](CHANNEL* ch) {
        if (timeoutMs < 0) {
            return TUNLERR_InvalidParameter;
        }
        // Zero copies the default as it is now; later changes of the default do not reach this
        // channel.
        ch->RecvTimeout = static_cast<uint32_t>(timeoutMs == 0 ? g_defaultRecvTimeout.load() : timeoutMs);
        return TUNLERR_Success;
    });
}

int TunlGetAutoReset(HCHANNEL channel, int* autoReset)
{
    return onChannel(channel, [autoReset](CHANNEL* ch) {
        if (autoReset == nullptr) {
            return TUNLERR_InvalidParameter;
        }
        *autoReset = ch->bAutoReset ? 1 : 0;
        return TUNLERR_Success;
    });
}

int TunlSetAutoReset(HCHANNEL channel, int autoReset)
{
    return onChannel(channel, [autoReset](CHANNEL* ch) {
        // When on, the next exchange reopens a marked channel by itself; when off, that exchange
        // fails with TUNLERR_BrokenPipe.
        ch->bAutoReset = autoReset != 0;
        return TUNLERR_Success;
    });
}

void TunlSetAbortEvent(HCHANNEL channel, uint64_t event)
{
    // The status is dropped, so a call with an invalid channel has no effect and no report.
    onChannel(channel, [event](CHANNEL* ch) {
        ch->AbortEvent = event;
        return TUNLERR_Success;
    });
}

int TunlSetInitCallback(HCHANNEL channel, TUNL_INIT_CALLBACK callback, void* context)
{
    return onChannel(channel, [callback, context](CHANNEL* ch) {
        // Takes effect at the next open and runs again at each later one, so the context must stay
        // valid as long as the callback is set. A null callback switches it off.
        ch->InitCallback = callback;
        ch->InitCallbackContext = context;
        return TUNLERR_Success;
    });
}

int TunlGetSessionKey(HCHANNEL channel, void* key, int* length)
{
    int status = TUNLERR_Success;
    CHANNEL* ch = checkedChannel(channel, status);
    if (ch == nullptr) {
        return status;
    }
    if (key == nullptr || length == nullptr) {
        return TUNLERR_InvalidParameter;
    }
    // During preparation the key may not be agreed yet.
    if (ch->initByThisThread()) {
        return TUNLERR_NotReady;
    }
    if (ch->bNeedsReset && !ch->bAutoReset) {
        return TUNLERR_BrokenPipe;
    }
    if (!ch->bUsingSecurity) {
        return TUNLERR_NotSupported;
    }
    std::lock_guard<std::recursive_mutex> lock(ch->Lock);
    // A key exists only after negotiation, so the device is opened first if needed.
    if (ch->hChannel == nullptr || ch->bNeedsReset) {
        status = createAndPrepare(ch);
        if (status != TUNLERR_Success) {
            return status;
        }
    }
    return TunlSec_GetSessionKey(ch, key, length);
}
