#pragma once

#include "tpm/tpmdevice.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace TpmCpp {

// Blocking stream-socket primitives shared by the socket devices. Integers on the
// wire are 32-bit big-endian. Failures of a transfer throw std::system_error (a
// length that cannot be a response, std::length_error); the connects return -1.
class TpmSocket
{
public:
    // The largest length prefix accepted; TPM responses are a few kilobytes at most.
    static constexpr uint32_t kMaxLength = 65536;
    // Bound of every receive, in program milliseconds, as the TCTI receive has.
    static constexpr int64_t kReceiveTimeoutMs = 300000;

    // A TCP connection to the first IPv4 address of host; logged failures give -1.
    static int SockConnect(const std::string& host, int port);
    // A connection to a local stream socket; logged failures give -1.
    static int UnixConnect(const std::string& path);

    // Sends every byte; a failure closes the socket (sock becomes -1) and throws.
    static void Send(int& sock, const void* data, size_t count);
    static void SendInt(int& sock, uint32_t value);
    // Reads exactly count bytes or throws.
    static void Receive(int sock, void* data, size_t count);
    static uint32_t ReceiveInt(int sock);
    static ByteVec ReceiveLengthPrefixed(int sock);

    // The resource manager's command framing: send command 8, a locality byte and the
    // length, optionally the two bytes of the older socket library, then the command.
    static void SendCommand(int& sock, uint8_t locality, const ByteVec& command, bool olderLibrary);
    // A length-prefixed response followed by an acknowledgement that must be 0.
    static ByteVec ReceiveResponse(int sock);

    static void Close(int& sock);
};

} // namespace TpmCpp
