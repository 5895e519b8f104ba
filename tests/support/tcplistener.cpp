/*
 * Holds a TCP port and counts the connections made to it. Binding and listening are separate
 * steps: the constructor binds, and startListening() opens the port and starts the thread that
 * runs acceptLoop(). startListeningAfter() takes the same step from a second thread. Both threads
 * watch m_stop, which the destructor sets before it joins them.
 */
#include "tcplistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace nuvtest {

TcpListener::TcpListener(const std::string& address, int port, bool listenNow) : m_address(address)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // A failed bind does not throw. The reason is saved before close() can change errno, and the
    // -1 makes ok() false and startListening() return without doing anything.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        m_error = std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // With port 0 the kernel picks a free port, so the real number is read back.
    socklen_t len = sizeof(sa);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    if (listenNow) {
        startListening();
    }
}

TcpListener::~TcpListener()
{
    m_stop = true;
    // The delayed thread is joined first because it may still be starting m_thread. The socket is
    // closed last, when no thread can poll it.
    if (m_delayed.joinable()) {
        m_delayed.join();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void TcpListener::startListening()
{
    if (m_fd < 0 || m_thread.joinable()) {
        return;
    }
    if (::listen(m_fd, 16) != 0) {
        throw std::runtime_error(std::string("listen failed: ") + std::strerror(errno));
    }
    m_thread = std::thread([this] { acceptLoop(); });
}

// Call this at most once for an object: assigning to a std::thread that is still joinable ends the
// program. The wait goes in steps of 5 ms so that the destructor is not held up for the whole
// delay.
void TcpListener::startListeningAfter(int delayMs)
{
    m_delayed = std::thread([this, delayMs] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (!m_stop && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!m_stop) {
            startListening();
        }
    });
}

void TcpListener::acceptLoop()
{
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The limit of 20 ms lets the loop notice m_stop when nobody connects.
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            ++m_accepted;
            ::close(c);
        }
    }
}

int TcpListener::settledAccepted() const
{
    // A connect completes in the kernel before the accept loop sees it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return m_accepted.load();
}

std::string uniqueLoopbackAddress()
{
    static std::atomic<int> counter{0};
    const int pid = static_cast<int>(::getpid());
    const int n = counter++;
    return "127." + std::to_string(100 + pid % 100) + "." + std::to_string(1 + (pid / 100) % 250) + "." +
           std::to_string(1 + n % 250);
}

} // namespace nuvtest
