#include "tpm/tpmsocket.h"

#include "cclock.h"
#include "tpm/tssfilelogger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace TpmCpp {

namespace {

const uint32_t kSendCommand = 8;

void setReceiveTimeout(int sock)
{
    const int64_t ms = CClock::toRealMs(TpmSocket::kReceiveTimeoutMs);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

int connectTo(const sockaddr* address, socklen_t length, const char* component)
{
    int sock = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        TSS_LOG(TssFileLogger::Error, component, "Error opening socket.");
        return -1;
    }
    if (::connect(sock, address, length) != 0) {
        const int error = errno;
        TSS_LOG(TssFileLogger::Error, component, "Error connecting: %s", std::strerror(error));
        TpmSocket::Close(sock);
        return -1;
    }
    setReceiveTimeout(sock);
    return sock;
}

} // namespace

int TpmSocket::SockConnect(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        TSS_LOG(TssFileLogger::Error, "SockConnect", "No such host.");
        return -1;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof(address));
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return connectTo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), "SockConnect");
}

int TpmSocket::UnixConnect(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        TSS_LOG(TssFileLogger::Error, "UnixConnect", "Invalid socket path: %s", path.c_str());
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return connectTo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), "UnixConnect");
}

void TpmSocket::Send(int& sock, const void* data, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < count) {
        // No SIGPIPE: a resource manager that went away is an error, not the end of the program.
        const ssize_t n = ::send(sock, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            TSS_LOG(TssFileLogger::Error, "Send", "send failed: %d", -1);
            Close(sock);
            throw std::system_error(error, std::system_category(), "socket send error.  Code = -1");
        }
        sent += static_cast<size_t>(n);
    }
}

void TpmSocket::SendInt(int& sock, uint32_t value)
{
    const uint32_t wire = htonl(value);
    Send(sock, &wire, sizeof(wire));
}

void TpmSocket::Receive(int sock, void* data, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(sock, bytes + got, count - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ECONNRESET;
            throw std::system_error(error, std::system_category(),
                                    "socket recv error.  Code = " + std::to_string(static_cast<long>(n)));
        }
        got += static_cast<size_t>(n);
    }
}

uint32_t TpmSocket::ReceiveInt(int sock)
{
    uint32_t wire = 0;
    Receive(sock, &wire, sizeof(wire));
    return ntohl(wire);
}

ByteVec TpmSocket::ReceiveLengthPrefixed(int sock)
{
    const uint32_t length = ReceiveInt(sock);
    if (static_cast<int32_t>(length) < 0 || length > kMaxLength) {
        throw std::length_error("Invalid length of a TPM response: " + std::to_string(length));
    }
    ByteVec bytes(length);
    if (length > 0) {
        Receive(sock, bytes.data(), length);
    }
    return bytes;
}

void TpmSocket::SendCommand(int& sock, uint8_t locality, const ByteVec& command, bool olderLibrary)
{
    ByteVec header;
    const auto put32 = [&header](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    put32(kSendCommand);
    header.push_back(locality);
    put32(static_cast<uint32_t>(command.size()));
    if (olderLibrary) {
        header.push_back(0x00);
        header.push_back(0x01);
    }
    Send(sock, header.data(), header.size());
    Send(sock, command.data(), command.size());
}

ByteVec TpmSocket::ReceiveResponse(int sock)
{
    ByteVec response = ReceiveLengthPrefixed(sock);
    const uint32_t ack = ReceiveInt(sock);
    if (ack != 0) {
        throw std::runtime_error("Invalid ACK from the server: " + std::to_string(ack));
    }
    return response;
}

void TpmSocket::Close(int& sock)
{
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
}

} // namespace TpmCpp
