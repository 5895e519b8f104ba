/*
 * Builds command packets for a controller, sends them over a channel with a fresh sequence number
 * and keeps two results apart: whether the exchange worked, and the status word inside the reply.
 * A constructor prepares the header, a caller may then fill in body fields, and Execute sends the
 * packet, retries once after a channel reset where the command allows it, and parses the reply.
 * Accessors read straight from the response buffer, so their values mean something only after a
 * successful Execute.
 */
#include "qmexcommand.h"

#include "qmexreplies.h"
#include "wirebytes.h"

#include "zqdebuglog.h"

#include <cstring>

namespace QMEX {

namespace {

// Shared by the commands of all channels, hence atomic.
std::atomic<uint32_t> g_sequence{0};

} // namespace

// Yields 1 to 0xFFFE and skips 0 and 0xFFFF at the wrap. With the counter at 0xFFFE the loop draws
// and rejects 0xFFFE and 0xFFFF; the last draw then sees 0 and returns 1, if no other thread draws
// in between.
uint16_t TakeSequenceNumber(std::atomic<uint32_t>& counter)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t old = counter.fetch_add(1) & 0xFFFF;
        if (old <= 0xFFFD) {
            return static_cast<uint16_t>(old + 1);
        }
    }
    return static_cast<uint16_t>((counter.fetch_add(1) & 0xFFFF) + 1);
}

int NextSequenceExchange(TUNL::Channel& channel, uint8_t* request, uint8_t* response, int responseLength, int timeoutMs)
{
    // Each attempt gets its own number, so a late reply to a timed-out attempt cannot pass for the
    // answer to the retry.
    tunlwire::put16(request, 2, TakeSequenceNumber(g_sequence));
    const int status = TunlPacketExchangeSpecifyTimeout(channel.handle(), request, response, responseLength, timeoutMs);
    channel.setStatus(static_cast<uint32_t>(status));
    return status;
}

void ReportFailure(const char* operation, const COMMAND& command)
{
    // A command status counts only when the exchange itself succeeded, so "Command" is logged just
    // for transaction status 0 with a non-zero command status.
    if (command.transactionStatus() != 0 || command.commandStatus() == 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "%s: %s failed (%lu)\n", operation, "Transaction",
                          static_cast<unsigned long>(command.transactionStatus()));
    } else {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "%s: %s failed (%lu)\n", operation, "Command",
                          static_cast<unsigned long>(command.commandStatus()));
    }
}

COMMAND::COMMAND(TUNL::Channel* channel, uint8_t* request, uint8_t* response, int responseLength, uint32_t timeoutMs,
                 bool parseStatus, bool retryWithReset)
    : m_request(request), m_response(response), m_channel(channel), m_responseLength(responseLength),
      m_timeout(timeoutMs), m_parseStatus(parseStatus), m_retryWithReset(retryWithReset)
{
}

void COMMAND::ParseResponse()
{
    // Without status parsing m_commandStatus stays 0, and Execute succeeds on the exchange alone.
    if (m_parseStatus) {
        m_commandStatus = tunlwire::get32(m_response, 8);
    }
}

void COMMAND::PrepareRequest(uint16_t command, uint16_t size)
{
    // size must be at least 8, since the unsigned subtraction would wrap. The sequence field is
    // written as 0 here and filled in at each exchange.
    std::memset(m_request + 8, 0, size - 8u);
    tunlwire::putHeader(m_request, size, 0, command, 0);
}

int COMMAND::Exchange(int timeoutMs)
{
    // A short reply must not leave an earlier reply's fields behind.
    std::memset(m_response, 0, static_cast<size_t>(m_responseLength));
    return NextSequenceExchange(*m_channel, m_request, m_response, m_responseLength, timeoutMs);
}

bool COMMAND::Execute(int timeoutMs)
{
    if (m_channel == nullptr || m_request == nullptr || m_response == nullptr || m_responseLength < 8 ||
        timeoutMs < 0) {
        m_transactionStatus = TUNLERR_InvalidParameter;
        return false;
    }
    if (m_channel->handle() == nullptr) {
        m_transactionStatus = TUNLERR_NotReady;
        return false;
    }
    // If m_timeout is 0 too, the exchange falls back to the channel's receive timeout.
    const int timeout = timeoutMs != 0 ? timeoutMs : static_cast<int>(m_timeout);
    int status = Exchange(timeout);
    // A refused command or a missing device ends here, without the reset and second attempt below.
    if (status == TUNLERR_CommandFailed || status == TUNLERR_AccessDenied || status == ENODEV) {
        m_transactionStatus = static_cast<uint32_t>(status);
        return false;
    }
    if (status != TUNLERR_Success && m_retryWithReset) {
        const int reset = TunlResetAndVerify(m_channel->handle(), 60);
        m_channel->setStatus(static_cast<uint32_t>(reset));
        // When the reset fails, the command keeps the first exchange's error while the channel
        // records the reset's.
        if (reset == TUNLERR_Success) {
            status = Exchange(timeout);
        }
    }
    m_transactionStatus = static_cast<uint32_t>(status);
    if (status != TUNLERR_Success) {
        return false;
    }
    // Clears the status of an earlier run, which would otherwise survive when parsing is off.
    m_commandStatus = 0;
    ParseResponse();
    return m_commandStatus == 0;
}

namespace CMD {

GetStatus::GetStatus(TUNL::Channel* channel)
    : COMMAND(channel, requestPacket, responsePacket, sizeof(responsePacket), 0, true, true)
{
    PrepareRequest(0x0002, sizeof(requestPacket));
    // Given a channel, the object runs its command at once, so callers check its statuses rather
    // than a return value.
    if (channel != nullptr) {
        Execute();
    }
}

uint32_t GetStatus::dateWord() const
{
    return tunlwire::get32(m_response, 18);
}

LegacyFlash::LegacyFlash(TUNL::Channel* channel)
    : COMMAND(channel, requestPacket, responsePacket, sizeof(responsePacket), 0, true, true)
{
    PrepareRequest(0x0050, sizeof(requestPacket));
    tunlwire::put32(m_request, 8, 4);
}

std::string LegacyFlash::passString() const
{
    return Reply::TextField(m_response, sizeof(responsePacket), 66, sizeof(responsePacket) - 66);
}

GetFandrilInfo::GetFandrilInfo(TUNL::Channel* channel)
    : COMMAND(channel, requestPacket, responsePacket, sizeof(responsePacket), 0, true, true)
{
    PrepareRequest(0x0124, sizeof(requestPacket));
}

// No reset and retry for this command: a failed exchange goes straight back to the caller.
GetOEM::GetOEM(TUNL::Channel* channel)
    : COMMAND(channel, requestPacket, responsePacket, sizeof(responsePacket), 0, true, false)
{
    PrepareRequest(0x0129, sizeof(requestPacket));
}

void GetOEM::SetRepositoryRequest(uint32_t operation, uint32_t offset, const char* fileName)
{
    // Clears the body again so that no field of an earlier request remains.
    PrepareRequest(0x0129, sizeof(requestPacket));
    tunlwire::put32(m_request, 8, operation);
    tunlwire::put32(m_request, 16, offset);
    tunlwire::putText(m_request, 24, 128, fileName);
}

void GetOEM::SetOffset(uint32_t offset)
{
    // Operation and file name stay as set, so a caller can step through a file by changing the
    // offset alone.
    tunlwire::put32(m_request, 16, offset);
}

bool GetOEM::Chunk(const uint8_t** data, uint32_t* length) const
{
    // The data pointer refers to this object's response packet, which the next Execute overwrites.
    return Reply::RepositoryChunk(m_response, sizeof(responsePacket), data, length);
}

} // namespace CMD
} // namespace QMEX
