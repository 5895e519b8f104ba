/*
 * Runs a swtpm process and ties it to the life of an object. The constructor forks it into a
 * process group of its own and polls its command channel until a connection succeeds, the process
 * ends or 20 seconds pass. stop(), which the destructor also calls, signals the whole group and
 * reaps the process. m_pid is above zero only while there is a process to stop.
 */
#include "swtpm.h"

#include "nuvtest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nuvtest {

namespace {

// Port 0 selects the Unix socket, any other value TCP on loopback. A successful connect shows that
// the server listens, and the connection is closed at once. If socket() fails, connect() on -1
// fails too and the answer is false.
bool canConnect(const std::string& socketPath, int port)
{
    int fd = -1;
    int rc = -1;
    if (port == 0) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The zeroed structure and the - 1 keep the path terminated.
        std::strncpy(a.sun_path, socketPath.c_str(), sizeof(a.sun_path) - 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return rc == 0;
}

} // namespace

Swtpm::Swtpm(int port) : m_dir(root() + "/swtpm"), m_port(port)
{
    makeDirs(m_dir + "/state", 0700);
    m_socket = m_dir + "/cmd.sock";
    const std::string server =
        port == 0 ? "type=unixio,path=" + m_socket : "type=tcp,port=" + std::to_string(port) + ",bindaddr=127.0.0.1";
    std::vector<std::string> args = {"swtpm",
                                     "socket",
                                     "--tpm2",
                                     "--server",
                                     server,
                                     "--ctrl",
                                     "type=unixio,path=" + m_dir + "/ctrl.sock",
                                     "--flags",
                                     "not-need-init,startup-clear",
                                     "--tpmstate",
                                     "dir=" + m_dir + "/state",
                                     "--log",
                                     "file=" + m_dir + "/swtpm.log"};
    // The pointers refer to the strings in args, which must not change from here on. The array is
    // built before the fork, so the child has nothing to allocate between fork and exec.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Parent and child both call setpgid(), so the group exists whichever runs first, and stop()
    // can signal it by the negative id. If the exec fails, the child exits with 127 and the wait
    // below reports it as ended at start.
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setpgid(0, 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::execvp("swtpm", argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        throw std::runtime_error("cannot start swtpm");
    }
    ::setpgid(m_pid, m_pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!canConnect(m_socket, m_port)) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid() has reaped the process, so its id may be reused and must not be signalled
            // again.
            m_pid = -1;
            throw std::runtime_error("swtpm ended at start: " + readFile(m_dir + "/swtpm.log"));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // No destructor runs for an object whose constructor throws, so the process has to be
            // ended here.
            stop();
            throw std::runtime_error("swtpm did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Swtpm::~Swtpm()
{
    stop();
}

std::string Swtpm::tctiSetting() const
{
    return m_port == 0 ? "unix:" + m_socket : "tcp:127.0.0.1:" + std::to_string(m_port);
}

void Swtpm::stop()
{
    // This makes a second call harmless, such as the destructor's after an explicit stop().
    if (m_pid <= 0) {
        return;
    }
    ::kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid() gives 0 while the process still runs; its id or an error ends the loop. After 5
    // seconds the group gets SIGKILL, which cannot be ignored, so the wait that follows it may
    // block.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

} // namespace nuvtest
