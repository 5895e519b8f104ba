#pragma once

#include "tunl.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Controller commands: fixed-layout request packets sent over a host channel, each
// answered by one reply. A command object lives for one use; it holds its request and
// its reply buffer, numbers the request from the process-wide sequence counter,
// exchanges it (retrying once after a reset-and-verify when the command allows it) and
// reads the controller's status from the reply.
namespace QMEX {

// The sequence number for the next request from a counter: 1 ... 0xFFFE, then 1
// again; 0xFFFF and 0 are never used.
uint16_t TakeSequenceNumber(std::atomic<uint32_t>& counter);

// Numbers the request from the process-wide counter and exchanges it on the channel;
// the channel's status() becomes the result.
int NextSequenceExchange(TUNL::Channel& channel, uint8_t* request, uint8_t* response, int responseLength,
                         int timeoutMs);

template <size_t RequestBytes, size_t ResponseBytes> struct CommandPackets
{
    uint8_t requestPacket[RequestBytes] = {};
    uint8_t responsePacket[ResponseBytes] = {};
};

class COMMAND
{
public:
    virtual ~COMMAND() = default;
    // Reads the command status at offset 8 when the command has one.
    virtual void ParseResponse();

    // Exchanges the request (0 = the command's own time-out); true when the exchange
    // succeeded and the controller answered status 0.
    bool Execute(int timeoutMs = 0);

    uint32_t transactionStatus() const { return m_transactionStatus; }
    uint32_t commandStatus() const { return m_commandStatus; }
    TUNL::Channel* channel() const { return m_channel; }
    void setChannel(TUNL::Channel* channel) { m_channel = channel; }
    const uint8_t* response() const { return m_response; }
    int responseLength() const { return m_responseLength; }

    COMMAND(const COMMAND&) = delete;
    COMMAND& operator=(const COMMAND&) = delete;

protected:
    // The channel is borrowed; the packets live in the derived command.
    COMMAND(TUNL::Channel* channel, uint8_t* request, uint8_t* response, int responseLength, uint32_t timeoutMs,
            bool parseStatus, bool retryWithReset);

    // Writes the header (Sequence 0, ServiceId 0, Flags 0) and zeroes the body up to size.
    void PrepareRequest(uint16_t command, uint16_t size);
    // For request builders that find an argument missing, or replies that do not parse.
    void Fail(uint32_t transactionStatus) { m_transactionStatus = transactionStatus; }

    uint8_t* m_request;
    uint8_t* m_response;

private:
    int Exchange(int timeoutMs);

    TUNL::Channel* m_channel;
    int m_responseLength;
    uint32_t m_transactionStatus = TUNLERR_NotReady;
    uint32_t m_commandStatus = 0;
    uint32_t m_timeout;
    bool m_parseStatus;
    bool m_retryWithReset;
};

// Writes one trace line naming the failed transaction or the controller's status.
void ReportFailure(const char* operation, const COMMAND& command);

namespace CMD {

class GetStatus : private CommandPackets<8, 100>, public COMMAND
{
public:
    // With a channel it is executed at once; without one it is only prepared.
    explicit GetStatus(TUNL::Channel* channel = nullptr);

    uint8_t minorVersion() const { return m_response[16]; }
    uint8_t majorVersion() const { return m_response[17]; }
    // The firmware date lives in its upper 16 bits; 0 means no date.
    uint32_t dateWord() const;
    uint8_t controllerType() const { return m_response[68]; }
    uint8_t generation() const { return m_response[71]; }
    uint8_t securityState() const { return m_response[72]; }
};

class LegacyFlash : private CommandPackets<12, 189>, public COMMAND
{
public:
    explicit LegacyFlash(TUNL::Channel* channel);
    // The NUL-terminated text at offset 66 of the reply.
    std::string passString() const;
};

class GetFandrilInfo : private CommandPackets<8, 24>, public COMMAND
{
public:
    explicit GetFandrilInfo(TUNL::Channel* channel);
};

class GetOEM : private CommandPackets<152, 2088>, public COMMAND
{
public:
    static constexpr uint32_t kGetRepositoryFile = 7;
    static constexpr uint32_t kMaxChunk = 2048;

    explicit GetOEM(TUNL::Channel* channel);
    // Operation, byte offset and file name (cut to 127 characters).
    void SetRepositoryRequest(uint32_t operation, uint32_t offset, const char* fileName);
    void SetOffset(uint32_t offset);
    // The chunk of the last reply; false when the reply states more than it carries.
    bool Chunk(const uint8_t** data, uint32_t* length) const;
};

} // namespace CMD
} // namespace QMEX
