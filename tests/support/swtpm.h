#pragma once

#include <string>
#include <sys/types.h>

namespace nuvtest {

// A software TPM (swtpm) for one test case, with its state in the case's root. By
// default it serves a local socket (reached with NUV_TPM_TCTI=tctiSetting()); with a
// TCP port it listens on 127.0.0.1, and a case that uses a fixed port takes a ctest
// RESOURCE_LOCK on it. Started by the constructor (throws when it does not come up),
// stopped by the destructor.
class Swtpm
{
public:
    // port 0: the local socket.
    explicit Swtpm(int port = 0);
    ~Swtpm();
    Swtpm(const Swtpm&) = delete;
    Swtpm& operator=(const Swtpm&) = delete;

    std::string socketPath() const { return m_socket; }
    int port() const { return m_port; }
    // "unix:<socket>" or "tcp:127.0.0.1:<port>".
    std::string tctiSetting() const;

    void stop();

private:
    std::string m_dir;
    std::string m_socket;
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace nuvtest
