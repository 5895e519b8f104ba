// Whether the virtual NIC answers: the search over the sources and the TCP probe.
#include "vnic/vnic.h"

#include "cclock.h"
#include "cstoprequest.h"
#include "vnicstate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace {

// A source that never answers costs about 50 seconds: three waits of 10 s and the two pauses of 10
// s between them.
constexpr int kAttempts = 3;
constexpr int64_t kConnectWaitMs = 10000;
constexpr int64_t kRetryPauseMs = 10000;

// Closes the probe's socket on every road out.
class SocketGuard
{
public:
    // Takes ownership of the descriptor. A negative one is accepted and never closed, so the
    // result of socket() can be passed in unchecked.
    explicit SocketGuard(int fd) : m_fd(fd) {}
    ~SocketGuard()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice, and the second close could hit a number
    // already reused elsewhere.
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

zqsrv::String failure(const char* what)
{
    return zqsrv::String::FromFormat("Failed, %s", what);
}

// Waits for a connect in progress; true only once the socket reports no pending error.
bool awaitConnect(int fd, const TPMLogContext& log)
{
    log.Log(TPMLogContext::Info, "InProgress, time(10)s");
    // One deadline covers all rounds of the loop, so interrupted polls cannot lengthen the wait,
    // and the monotonic clock keeps changes of the system time out of it.
    const int64_t deadline = CClock::monotonicMs() + kConnectWaitMs;
    for (;;) {
        const int64_t left = deadline - CClock::monotonicMs();
        if (left <= 0) {
            log.Log(TPMLogContext::Error, "Timeout");
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        bool byGrace = false;
        const int n = CStopRequest::poll(&p, 1, left, &byGrace);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 has two meanings: byGrace marks the end of the wait by a stop request,
        // which gives up here, while a plain timeout goes back to the deadline check.
        if (n == 0 && byGrace) {
            log.Log(TPMLogContext::Error, "The service is stopping");
            return false;
        }
        if (n < 0) {
            log.Log(TPMLogContext::Error, failure(std::strerror(errno)));
            return false;
        }
        if (n == 0) {
            continue; // the deadline check above decides
        }
        // Writable alone does not mean connected: a refused or reset connect is
        // reported writable too, with its error pending.
        int error = 0;
        socklen_t size = sizeof(error);
        // If the query itself fails, its errno stands in for the socket's error, so that an
        // unknown state is never taken for a connection.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        }
        if (error != 0) {
            log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("Socket Error Detected. Code: %d, Message: %s",
                                                                    error, std::strerror(error)));
            return false;
        }
        return true;
    }
}

// The socket address of a numeric address text in the family of its format.
bool socketAddress(const ServiceDetails& details, sockaddr_storage& address, socklen_t& length,
                   const TPMLogContext& log)
{
    // The family comes from the declared format and not from the text, so an IPv6 text declared as
    // IPv4 is refused by getaddrinfo.
    int family = AF_UNSPEC;
    if (details.ipFormat == static_cast<int>(IPFormat::IPv4)) {
        family = AF_INET;
    } else if (details.ipFormat == static_cast<int>(IPFormat::IPv6)) {
        family = AF_INET6;
    } else {
        log.Log(TPMLogContext::Error, "Unknown IP Format");
        return false;
    }
    // 0 passes this check on purpose of the line that builds the port text, where it becomes 443.
    if (details.port < 0 || details.port > 65535) {
        log.Log(TPMLogContext::Error, "Invalid port");
        return false;
    }
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV; // never a name lookup
    addrinfo* found = nullptr;
    const std::string port = std::to_string(details.port == 0 ? 443 : details.port);
    if (::getaddrinfo(details.ipAddress.Text(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        log.Log(TPMLogContext::Error, "Invalid IP");
        return false;
    }
    // sockaddr_storage has room for either family. The address is copied out because the list that
    // holds it is freed next.
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

bool connectOnce(const ServiceDetails& details, const TPMLogContext& log)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!socketAddress(details, address, length, log)) {
        return false;
    }
    // Non-blocking, so that connect returns at once with EINPROGRESS and awaitConnect limits the
    // wait; a blocking connect would last as long as the system's own timeout.
    SocketGuard socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) {
        log.Log(TPMLogContext::Error, "INVALID_SOCKET");
        return false;
    }
    // connect may also succeed at once, and then there is nothing to wait for.
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        return true;
    }
    if (errno == EINPROGRESS) {
        return awaitConnect(socket.fd(), log);
    }
    log.Log(TPMLogContext::Error, failure(std::strerror(errno)));
    return false;
}

} // namespace

bool VNIC::VerifyConnectivity(const ServiceDetails& details)
{
    return vnicstate::guarded(false, [&details] { return verifyConnectivity(details); });
}

bool VNIC::verifyConnectivity(const ServiceDetails& details)
{
    const TPMLogContext log = vnicstate::context("VerifyConnectivity");
    log.Log(TPMLogContext::Info, zqsrv::String::FromFormat("%s:%d", details.ipAddress.Text(), details.port));
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        bool connected = false;
        // Caught inside the loop, so an exception counts as one failed attempt and the remaining
        // ones still run.
        try {
            connected = connectOnce(details, log);
        } catch (const std::exception& e) {
            log.Log(TPMLogContext::Error, e.what());
        }
        // Success means only that a TCP connection opened. Nothing was sent over it, and the guard
        // in connectOnce has already closed it.
        if (connected) {
            log.Log(TPMLogContext::Info, "Success");
            return true;
        }
        // No pause follows the third attempt, and a stop request that is already pending skips the
        // pause as well.
        if (attempt < kAttempts && !CStopRequest::isRequested()) {
            log.Log(TPMLogContext::Warning,
                    zqsrv::String::FromFormat("VerifyConnectivity failed. Retrying %d.", attempt));
            CStopRequest::sleepUnlessRequested(kRetryPauseMs);
        }
    }
    return false;
}

int VNIC::ReadyToUse()
{
    try {
        const TPMLogContext log = vnicstate::context("ReadyToUse");
        try {
            return readyToUse(log);
        } catch (const std::exception& e) {
            log.Log(TPMLogContext::Error, e.what());
        }
    } catch (...) {
    }
    // Reached only after an exception, whether from the search or from building the log context.
    return -35;
}

int VNIC::readyToUse(const TPMLogContext& log)
{
    // Checked before any source is tried. This return leaves the address stored by an earlier
    // search as it was.
    if (::geteuid() != 0) {
        log.Log(TPMLogContext::Error, "Not running as root on Linux.");
        return -60;
    }
    // The first source that connects ends the search, so the environment variables count only when
    // neither the SMBIOS record nor the default address leads to a connection.
    for (ServiceSource source : {ServiceSource::SMBIOS, ServiceSource::DefaultIP, ServiceSource::EnvVariable}) {
        ServiceDetails details;
        bool found = false;
        GetServiceDetails(static_cast<int>(source), details, found);
        // The order keeps the slow step last: the probe, with its waits and pauses, runs only for
        // a source that gave a non-empty address.
        if (found && !details.ipAddress.IsEmpty() && VerifyConnectivity(details)) {
            vnicstate::address() = vnicstate::Address{details.ipFormat, details.ipAddress, details.port};
            log.Log(TPMLogContext::Info, "VerifyConnectivity Success");
            return 0;
        }
    }
    // A failed search also clears the result of an earlier success, so no address that has stopped
    // answering stays behind.
    vnicstate::address() = vnicstate::Address();
    log.Log(TPMLogContext::Info, "End ");
    return -50;
}

zqsrv::String VNIC::GetIPAddress()
{
    return vnicstate::guarded(zqsrv::String(), [] {
        // Each call runs the whole search again and may block for its retries. The stored address
        // is read only after a success, when it is the one that has just connected.
        if (ReadyToUse() != 0) {
            vnicstate::context("GetIPAddress").Log(TPMLogContext::Error, "ReadyToUse failed");
            return zqsrv::String();
        }
        return vnicstate::address().text;
    });
}

int VNIC::GetServicePort()
{
    return vnicstate::guarded(443, [] {
        // 443 on failure is also an ordinary port, so the result alone does not tell whether a
        // service was found.
        if (ReadyToUse() != 0) {
            vnicstate::context("GetServicePort").Log(TPMLogContext::Error, "ReadyToUse failed");
            return 443;
        }
        return vnicstate::address().port;
    });
}

int VNIC::IsValidRedfishResponse(const zqsrv::String& hostAppId, const zqsrv::HttpResponse& response)
{
    try {
        const TPMLogContext log = vnicstate::context("IsValidRedfishResponse", hostAppId);
        // The format is judged before the status: a non-JSON reply with status 500 gives -3, a
        // JSON reply with 404 gives -12.
        if (!zqsrv::IsJsonResponse(response)) {
            log.Log(TPMLogContext::Error, "Response is not JSON Format");
            return -3;
        }
        if (response.status < 200 || response.status > 206) {
            log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("ERROR: Response not OK, %d", response.status));
            return -12;
        }
        log.Log(TPMLogContext::Info, "End");
        return 0;
    } catch (...) {
        return -35;
    }
}

int VNIC::ConfigureOSNetworkStack()
{
    // Asked first, so that a machine without a usable record gets its answer without the search
    // and its pauses.
    if (!Exists()) {
        return -33;
    }
    return ReadyToUse() == 0 ? -4 : 0;
}
