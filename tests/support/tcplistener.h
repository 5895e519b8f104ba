#pragma once

#include <atomic>
#include <string>
#include <thread>

// A TCP port on a loopback address for connection probes: bound at once (so
// that a connect is refused while it does not listen), listening now or
// later, and counting the connections it accepts (each closed at once).
namespace nuvtest {

class TcpListener
{
public:
    explicit TcpListener(const std::string& address = "127.0.0.1", int port = 0, bool listenNow = true);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // False when the address could not be bound (the reason in error()).
    bool ok() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    const std::string& address() const { return m_address; }
    void startListening();
    // Starts listening after delayMs of real time, from a thread of its own.
    void startListeningAfter(int delayMs);
    int accepted() const { return m_accepted.load(); }
    // The count once connections already made have been accepted.
    int settledAccepted() const;

private:
    void acceptLoop();

    std::string m_address;
    std::string m_error;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::thread m_delayed;
};

// A loopback address of its own for each call in this process (127.x.y.z),
// so that tests that need a fixed port do not meet.
std::string uniqueLoopbackAddress();

} // namespace nuvtest
