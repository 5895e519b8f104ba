/*
 * Carries TPM commands over a local stream socket, one request and one answer at a time.
 * connectBackend() yields a descriptor that the caller owns and closes, and exchange() can be
 * called on it repeatedly, because each successful call reads its answer to the very end.
 */
#include "backend.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tpmsim {

namespace {

// Moves all n bytes with send or recv, resuming after interruptions.
template <typename Io, typename Byte> bool transferAll(Io io, int fd, Byte* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = io(fd, p, n);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        // Zero from recv means that the peer has closed, so a message cut off midway counts as a
        // failure.
        if (k <= 0) {
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool sendAll(int fd, const void* data, size_t n)
{
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
    // process.
    const auto io = [](int f, const uint8_t* p, size_t k) { return ::send(f, p, k, MSG_NOSIGNAL); };
    return transferAll(io, fd, static_cast<const uint8_t*>(data), n);
}

bool receiveAll(int fd, void* data, size_t n)
{
    const auto io = [](int f, uint8_t* p, size_t k) { return ::recv(f, p, k, 0); };
    return transferAll(io, fd, static_cast<uint8_t*>(data), n);
}

} // namespace

int connectBackend(const char* path)
{
    sockaddr_un address{};
    // Refusing a length equal to the array's size leaves room for the terminating zero that strcpy
    // writes below.
    if (path == nullptr || std::strlen(path) >= sizeof(address.sun_path)) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool exchange(int fd, const uint8_t* command, size_t length, std::vector<uint8_t>& response)
{
    // Four bytes of code, one of locality, four of length, the numbers in network order. A 12-byte
    // command is announced as 00 00 00 08, 00, 00 00 00 0c.
    uint8_t header[9];
    const uint32_t code = htonl(8);
    const uint32_t size = htonl(static_cast<uint32_t>(length));
    std::memcpy(header, &code, 4);
    header[4] = 0;
    std::memcpy(header + 5, &size, 4);
    uint32_t answerSize = 0;
    if (!sendAll(fd, header, sizeof(header)) || !sendAll(fd, command, length) ||
        !receiveAll(fd, &answerSize, sizeof(answerSize))) {
        return false;
    }
    answerSize = ntohl(answerSize);
    // Bounds the allocation below, since the size comes from the peer.
    if (answerSize > 65536) {
        return false;
    }
    response.assign(answerSize, 0);
    uint32_t ack = 0;
    return receiveAll(fd, response.data(), answerSize) && receiveAll(fd, &ack, sizeof(ack)) && ack == 0;
}

} // namespace tpmsim
