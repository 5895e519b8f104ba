#include "csyslog.h"

#include "crootpath.h"

#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}
CSyslog::Sink& sinkSlot()
{
    static CSyslog::Sink s;
    return s;
}

struct OpenParameters
{
    std::string ident;
    int option = 0;
    int facility = LOG_USER;
};
OpenParameters& openParameters()
{
    static OpenParameters p;
    return p;
}

std::mutex& socketMutex()
{
    static std::mutex m;
    return m;
}
// The one socket the relocated messages leave by, made at the first; -1 until then.
int& relocatedSocket()
{
    static int fd = -1;
    return fd;
}

// Whether a failed send says that the socket itself is unusable, rather than that nobody
// listens at the path or the listener is full (the message is lost then, as with the
// real one).
bool socketBroken(int error)
{
    return error == EBADF || error == ENOTSOCK || error == EINVAL || error == EPIPE || error == EOPNOTSUPP;
}

// Sends on the kept socket, made anew once when it broke. The path is given with every
// message, so a new listener at the path (or a root moved in tests) is found.
void sendKept(const std::string& message, const sockaddr_un& address)
{
    std::lock_guard<std::mutex> lock(socketMutex());
    int& fd = relocatedSocket();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd < 0) {
            fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return;
            }
        }
        if (::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&address), sizeof(address)) >= 0) {
            return;
        }
        const int error = errno;
        if (!socketBroken(error)) {
            return;
        }
        // A number that is no longer ours (closed or reused) must not be closed again.
        if (error != EBADF && error != ENOTSOCK) {
            ::close(fd);
        }
        fd = -1;
    }
}

// Below NUV_ROOT the system log's socket moves with every other fixed path; nobody
// listening there loses the message, as with the real one.
void sendRelocated(int priority, const std::string& text)
{
    const std::string socketPath = CRootPath::path("/dev/log");
    sockaddr_un address{};
    if (socketPath.size() >= sizeof(address.sun_path)) {
        return;
    }
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    OpenParameters p;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        p = openParameters();
    }
    if ((priority & LOG_FACMASK) == 0) {
        priority |= p.facility;
    }
    std::string message = "<" + std::to_string(priority) + ">" + p.ident;
    if ((p.option & LOG_PID) != 0) {
        message += "[" + std::to_string(::getpid()) + "]";
    }
    message += ": " + text;
    sendKept(message, address);
}
} // namespace

void CSyslog::open(const char* ident, int option, int facility)
{
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        openParameters() = {ident != nullptr ? ident : "", option, facility};
    }
    ::openlog(ident, option, facility);
}

void CSyslog::close()
{
    ::closelog();
    std::lock_guard<std::mutex> lock(socketMutex());
    int& fd = relocatedSocket();
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void CSyslog::send(int priority, const std::string& text)
{
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(priority, text);
        return;
    }
    if (CRootPath::isRelocated()) {
        sendRelocated(priority, text);
        return;
    }
    ::syslog(priority, "%s", text.c_str());
}

void CSyslog::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}
