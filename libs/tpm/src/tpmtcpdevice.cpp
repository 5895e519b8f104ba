/*
 * Talks to a TPM server over two TCP sockets, with commands and responses on the configured port
 * and power, NV and presence signals on the port above it. Connect has to succeed before a command
 * or signal is sent, since both use the sockets it opens. A command goes out through
 * DispatchCommand, IsResponseReady can be polled, and GetResponse then reads the answer from the
 * same socket.
 */
#include "tpm/tpmtcpdevice.h"

#include "tpm/tpmsocket.h"

#include <poll.h>
#include <stdexcept>

namespace TpmCpp {

namespace {

enum : uint32_t {
    kSignalPowerOn = 1,
    kSignalPowerOff = 2,
    kSignalPhysicalPresenceOn = 3,
    kSignalPhysicalPresenceOff = 4,
    kSignalNvOn = 11,
    kSignalNvOff = 12,
    kHandshake = 15,
    kClientVersion = 1,
};

} // namespace

TpmTcpDevice::TpmTcpDevice(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

TpmTcpDevice::~TpmTcpDevice()
{
    Close();
}

// With connectNow false, just the stored address and locality change; sockets already open stay as
// they are until Connect closes them.
bool TpmTcpDevice::SetTarget(const std::string& host, int port, bool connectNow)
{
    m_host = host;
    m_port = port;
    m_locality = 0;
    return connectNow ? Connect() : true;
}

bool TpmTcpDevice::Connect()
{
    Close();
    // The platform port is the command port plus one: 2321 for commands gives 2322 here.
    m_platformSocket = TpmSocket::SockConnect(m_host, m_port + 1);
    if (m_platformSocket < 0) {
        return false;
    }
    m_commandSocket = TpmSocket::SockConnect(m_host, m_port);
    if (m_commandSocket < 0) {
        Close();
        return false;
    }
    TpmSocket::SendInt(m_commandSocket, kHandshake);
    TpmSocket::SendInt(m_commandSocket, kClientVersion);
    if (TpmSocket::ReceiveInt(m_commandSocket) != kClientVersion) {
        throw std::runtime_error("Incompatible TPM/proxy");
    }
    m_bits = TpmSocket::ReceiveInt(m_commandSocket);
    ReadEndTag(m_commandSocket);
    return true;
}

void TpmTcpDevice::Close()
{
    TpmSocket::Close(m_commandSocket);
    TpmSocket::Close(m_platformSocket);
    m_bits = 0;
}

void TpmTcpDevice::ReadEndTag(int sock)
{
    const uint32_t tag = TpmSocket::ReceiveInt(sock);
    if (tag == 1) {
        throw std::runtime_error("Operation failed");
    }
    if (tag != 0) {
        throw std::runtime_error("Bad end tag  for operation ");
    }
}

void TpmTcpDevice::Signal(uint32_t signal)
{
    TpmSocket::SendInt(m_platformSocket, signal);
    ReadEndTag(m_platformSocket);
}

void TpmTcpDevice::PowerCtl(bool on)
{
    // Power goes first and NV second in both directions, and a failed first signal throws, so the
    // second is not sent.
    Signal(on ? kSignalPowerOn : kSignalPowerOff);
    Signal(on ? kSignalNvOn : kSignalNvOff);
}

void TpmTcpDevice::AssertPhysicalPresence(bool on)
{
    Signal(on ? kSignalPhysicalPresenceOn : kSignalPhysicalPresenceOff);
}

void TpmTcpDevice::DispatchCommand(const ByteVec& command)
{
    TpmSocket::SendCommand(m_commandSocket, m_locality, command, false);
}

ByteVec TpmTcpDevice::GetResponse()
{
    return TpmSocket::ReceiveResponse(m_commandSocket);
}

bool TpmTcpDevice::IsResponseReady()
{
    if (m_commandSocket < 0) {
        return false;
    }
    pollfd readable{m_commandSocket, POLLIN, 0};
    // The zero timeout makes poll return at once, so a caller can ask repeatedly without blocking.
    return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0;
}

} // namespace TpmCpp
