#include "tpmtest.h"

#include "nuvtest.h"
#include "tpm/tpmtbsdevice.h"
#include "tpm/tssfilelogger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tpmtest {

namespace {

// Each case starts with the log enabled again, in its own root.
const bool gResetHook = [] {
    // Runs while the program's globals are initialised, so the hook is registered before the cases
    // run. Clearing the two variables keeps the settings of installTcti from reaching the next
    // case.
    nuvtest::addResetHook([] {
        TssFileLogger::Instance().Reenable();
        ::unsetenv("NUV_SIM_TCTI_SOCKET");
        ::unsetenv("NUV_SIM_TCTI_PAD");
    });
    return true;
}();

} // namespace

// A line that lacks the leading '[' or has nothing after the stamp is kept whole.
std::vector<std::string> logLines()
{
    std::vector<std::string> lines;
    std::istringstream in(nuvtest::readFile(TssFileLogger::FilePath()));
    for (std::string line; std::getline(in, line);) {
        // "[YYYY-mm-dd HH:MM:SS] " is 22 characters.
        lines.push_back(line.size() > 22 && line[0] == '[' ? line.substr(22) : line);
    }
    return lines;
}

// Counts lines, not occurrences: a line that holds the text twice adds one. The match is a plain
// substring, so a function name counts every message that mentions it.
int countLines(const std::string& text)
{
    int n = 0;
    for (const std::string& line : logLines()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

TpmCpp::ByteVec getRandomCommand(uint16_t count)
{
    // Tag, total size, command code and count are big-endian: 2 + 4 + 4 + 2 bytes make the 12 in
    // the size field. A count of 2 ends the command with 00 02.
    return {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x7B, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

std::string hex(const TpmCpp::ByteVec& bytes)
{
    std::string out;
    // Two digits and the terminating NUL that snprintf writes.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02X", b);
        out += two;
    }
    return out;
}

// Checks only that the FUSE device exists and the helper is executable. Nothing is started, so the
// constructor can still throw after a true result.
bool DeviceFiles::available()
{
    struct stat st
    {
    };
    return ::stat("/dev/fuse", &st) == 0 && ::access((nuvtest::binDir() + "/tpm-devsim").c_str(), X_OK) == 0;
}

DeviceFiles::DeviceFiles(const std::string& backend, const std::string& files, int cut)
    : m_mount(nuvtest::root() + "/tpmdevsim")
{
    std::vector<std::string> args = {nuvtest::binDir() + "/tpm-devsim",
                                     "--dir",
                                     m_mount,
                                     "--backend",
                                     backend,
                                     "--files",
                                     files,
                                     "--exit-with-parent"};
    if (cut >= 0) {
        args.push_back("--cut");
        args.push_back(std::to_string(cut));
    }
    // These pointers refer into the strings of args, so args must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec drops both pipe ends in the helper, while the copy that dup2 puts on its
    // standard output stays open. Once the parent has closed its own write end, a helper that dies
    // shows up as end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The text is collected across reads because "ready\n" can arrive in pieces. Polling in slices
    // of 100 ms lets the 10-second limit be checked even when the helper stays silent.
    while (said.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[64];
            const ssize_t n = ::read(out[0], buf, sizeof(buf));
            // End of file or a read error: the helper will report nothing more, so waiting out the
            // deadline is pointless.
            if (n <= 0) {
                break;
            }
            said.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    if (said.find("ready\n") == std::string::npos) {
        throw std::runtime_error("tpm-devsim did not come up");
    }
    nuvtest::makeDirs(nuvtest::path("/dev"));
    std::istringstream list(files);
    // The names are split at commas: "a,b" gives the links /dev/a and /dev/b below the root, each
    // pointing to the same name in the mount.
    for (std::string name; std::getline(list, name, ',');) {
        fs::create_symlink(m_mount + "/" + name, nuvtest::path("/dev/" + name));
    }
}

DeviceFiles::~DeviceFiles()
{
    // A pid of -1 must not reach kill, which would take it as every process it may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // Waiting reaps the helper and lets it finish its own unmount before the forced one below.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    // A stand-in that could not unmount must not leave the root undeletable.
    ::umount2(m_mount.c_str(), MNT_DETACH);
}

void installTcti(const char* libraryName, const std::string& backend, int pad)
{
    const std::string target = TpmCpp::TpmTbsDevice::TctiLibraryPath(libraryName);
    fs::create_directories(fs::path(target).parent_path());
    // Throws when the target exists, so a library name can be installed only once in a root.
    fs::copy_file(nuvtest::buildDir() + "/lib/libnuvsimtcti.so", target);
    ::setenv("NUV_SIM_TCTI_SOCKET", backend.c_str(), 1);
    ::setenv("NUV_SIM_TCTI_PAD", std::to_string(pad).c_str(), 1);
}

void touch(const std::string& absolute)
{
    nuvtest::writeFile(nuvtest::path(absolute), "");
}

// Returns a listening descriptor that the caller must close, or -1 when the port can't be bound.
int ScriptedServer::listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a fixed port be bound again while closed connections of an earlier case still linger on
    // it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ScriptedServer::ScriptedServer(int port, Handler handler) : m_handler(std::move(handler))
{
    m_listener = listenOn(port);
    if (m_listener < 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    // With port 0 the kernel chooses the number, so the real one is read back from the socket.
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Started last, because the thread uses the listener and the handler as soon as it runs.
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            // The 50 ms limit bounds how long an idle server takes to notice m_stop.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            try {
                // The loop closes fd afterwards, so a handler must leave it open. An exception
                // that escaped the thread would terminate the whole test program.
                m_handler(fd);
            } catch (const std::exception&) {
                // The peer went away mid-script; the case's assertions tell.
            }
            ::close(fd);
        }
    });
}

ScriptedServer::~ScriptedServer()
{
    // The thread must have ended before the listener is closed, or it could poll a descriptor
    // number already given to something else. A running handler is waited for, so it has to
    // return.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

std::string readExactly(int fd, size_t n)
{
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t k = ::recv(fd, &out[got], n - got, 0);
        // Zero means that the peer closed the connection, a negative value an error; both end the
        // script.
        if (k <= 0) {
            throw std::runtime_error("peer closed");
        }
        got += static_cast<size_t>(k);
    }
    return out;
}

void writeAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could kill
        // the test program. One send may take only part of the bytes, hence the loop.
        const ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k <= 0) {
            throw std::runtime_error("peer closed");
        }
        sent += static_cast<size_t>(k);
    }
}

std::string be32(uint32_t value)
{
    // The value 10 becomes the bytes 00 00 00 0A on any host.
    const uint32_t wire = htonl(value);
    return std::string(reinterpret_cast<const char*>(&wire), 4);
}

} // namespace tpmtest
