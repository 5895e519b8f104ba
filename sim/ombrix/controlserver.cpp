/*
 * Serves JSON commands, one per line, over a Unix stream socket. start() binds the path and runs
 * acceptLoop() on its own thread; each accepted connection gets a detached thread in serve(),
 * which cuts the byte stream into lines and passes them to execute(). execute() finds the command
 * by name and turns its result or exception into one reply line. m_mutex guards the command map,
 * the open connections and the thread count; stop() uses the last two to wake the connection
 * threads and wait for them.
 */
#include "controlserver.h"

#include "jsonutil.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace ombrix {

namespace {
const size_t kMaxLine = 256u << 20; // a seeded resource may be large
}

ControlServer::ControlServer(std::string socketPath) : m_path(std::move(socketPath)) {}

ControlServer::~ControlServer()
{
    stop();
}

void ControlServer::addCommand(const std::string& name, Command command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands[name] = std::move(command);
}

void ControlServer::start()
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path of exactly sizeof(sun_path) bytes is refused;
    // the copy of size() + 1 bytes relies on this.
    if (m_path.size() >= sizeof(sa.sun_path)) {
        throw std::runtime_error("control socket path is too long for a Unix socket: " + m_path);
    }
    std::memcpy(sa.sun_path, m_path.c_str(), m_path.size() + 1);
    ::unlink(m_path.c_str()); // a socket file left by a killed simulator
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        throw std::runtime_error(std::string("cannot make the control socket: ") + std::strerror(errno));
    }
    // The state directory is private already; the mode keeps the socket so when copied.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::chmod(m_path.c_str(), 0600) != 0 ||
        ::listen(m_listenFd, 16) != 0) {
        // Saved before close(), which may overwrite errno.
        const std::string err = std::strerror(errno);
        ::close(m_listenFd);
        m_listenFd = -1;
        throw std::runtime_error("cannot listen on " + m_path + ": " + err);
    }
    m_thread = std::thread([this] { acceptLoop(); });
}

void ControlServer::stop()
{
    if (m_listenFd < 0 || m_stopping.exchange(true)) {
        return;
    }
    ::shutdown(m_listenFd, SHUT_RDWR);
    // The shutdown makes a blocked accept4() fail, which ends acceptLoop(). After the join nothing
    // can be added to m_active.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_path.c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (int fd : m_active) {
        ::shutdown(fd, SHUT_RDWR);
    }
    m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_threads == 0; });
}

void ControlServer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        // Registered before the thread starts, so stop() cannot miss the connection.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active.insert(fd);
        ++m_threads;
        std::thread([this, fd] {
            serve(fd);
            // Erasing and closing under one lock keeps stop() from shutting down a descriptor
            // number that has been reused.
            std::lock_guard<std::mutex> done(m_mutex);
            m_active.erase(fd);
            ::close(fd);
            --m_threads;
            m_cv.notify_all();
        }).detach();
    }
}

std::string ControlServer::execute(const std::string& line)
{
    Json::Value reply(Json::objectValue);
    Json::Value request;
    std::string err;
    if (!parseJson(line, request, &err) || !request.isObject() || !request["cmd"].isString()) {
        reply["ok"] = false;
        reply["error"] = "expected a JSON object with \"cmd\"";
        return compactJson(reply);
    }
    // Copied out so that the command runs without m_mutex: a slow one does not hold up other
    // connections.
    Command command;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_commands.find(request["cmd"].asString());
        if (it != m_commands.end()) {
            command = it->second;
        }
    }
    if (!command) {
        reply["ok"] = false;
        reply["error"] = "unknown command " + request["cmd"].asString();
        return compactJson(reply);
    }
    try {
        Json::Value result = command(request);
        // Any other result leaves the reply empty, giving just {"ok": true}. Setting "ok"
        // afterwards overrides a member of that name from the command.
        if (result.isObject()) {
            reply = result;
        }
        reply["ok"] = true;
    } catch (const std::exception& e) {
        reply = Json::Value(Json::objectValue);
        reply["ok"] = false;
        reply["error"] = e.what();
    }
    return compactJson(reply);
}

void ControlServer::serve(int fd)
{
    std::string buf;
    char chunk[65536];
    for (;;) {
        // Buffered lines are answered before more is read: with "a\nb\n" in buf, this round
        // answers a and leaves "b\n" for the next.
        const size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            const std::string reply = execute(buf.substr(0, nl)) + "\n";
            buf.erase(0, nl + 1);
            size_t done = 0;
            while (done < reply.size()) {
                const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                done += static_cast<size_t>(n);
            }
            continue;
        }
        // Reached only when buf holds no newline, so this bounds a single unfinished line.
        if (buf.size() > kMaxLine) {
            return;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        buf.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace ombrix
