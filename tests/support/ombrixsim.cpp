/*
 * Runs the simulator as a child process and drives it for a test. start() forks it, waits for its
 * "listening" line on a pipe, takes the port from that line and may then create an account.
 * Faults, resources, accounts and logs go through control(), which opens a new Unix socket
 * connection for one request line and one reply line and throws unless the reply reports success.
 * stop() and kill() both end in reap(), which collects the exit status and clears m_pid, so ending
 * a simulator twice does nothing. Replies are searched as text, without a JSON parser, so they
 * must come in compact form.
 */
#include "ombrixsim.h"

#include "nuvtest.h"

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nuvtest {

namespace {

// Start-up and stop are waited for in real time: NUV_TIME_SCALE speeds up the
// program's clock, not how fast a process starts.
using Clock = std::chrono::steady_clock;
const auto kStartBudget = std::chrono::seconds(20);
// When this has passed, reap() stops waiting and kills the whole process group.
const auto kStopBudget = std::chrono::seconds(15);

// Gives two digits for a byte, so 12 bytes make 24 characters.
std::string randomHex(size_t bytes)
{
    std::random_device rd;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned v = rd() & 0xff;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

// The number after "name": in a reply that carries no nested body.
long long numberField(const std::string& reply, const std::string& name)
{
    // Takes the first match and allows no blank before or after the colon. In {"id":7,"ok":true}
    // the name "id" gives 7, as the conversion stops at the comma. A value that is not a number
    // gives 0.
    const std::string key = "\"" + name + "\":";
    const size_t pos = reply.find(key);
    if (pos == std::string::npos) {
        throw std::runtime_error("no " + name + " in " + reply);
    }
    return std::strtoll(reply.c_str() + pos + key.size(), nullptr, 10);
}

std::string stringField(const std::string& reply, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const size_t pos = reply.find(key);
    if (pos == std::string::npos) {
        throw std::runtime_error("no " + name + " in " + reply);
    }
    std::string out;
    for (size_t i = pos + key.size(); i < reply.size() && reply[i] != '"'; ++i) {
        if (reply[i] == '\\' && i + 1 < reply.size()) {
            ++i;
        }
        out += reply[i];
    }
    return out;
}

} // namespace

std::string jsonQuote(const std::string& text)
{
    std::string out = "\"";
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and fall
    // under the control character test below. This way UTF-8 text passes unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof(buf), "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

bool isMountPoint(const std::string& dir)
{
    struct stat self
    {
    };
    struct stat parent
    {
    };
    if (::stat(dir.c_str(), &self) != 0) {
        return errno == ENOTCONN; // a FUSE mount whose server died
    }
    // The root of a mounted file system has another device number than the directory above it. A
    // missing directory is no mount point, and neither is "/", whose parent is itself.
    return ::stat((dir + "/..").c_str(), &parent) == 0 && self.st_dev != parent.st_dev;
}

std::string OmbrixSim::program()
{
    return binDir() + "/ombrix-sim";
}

bool OmbrixSim::hasDeviceSupport()
{
    // Worked out once per test process and then remembered, since it starts the simulator program.
    // Missing access to /dev/fuse, a program that does not start, or a failing exit code all mean
    // no support.
    static const bool supported = [] {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            return false;
        }
        QProcess p;
        p.start(QString::fromStdString(program()), QStringList() << "--features");
        return p.waitForFinished(30000) && p.exitCode() == 0 && p.readAllStandardOutput().startsWith("devices");
    }();
    return supported;
}

OmbrixSim::OmbrixSim() : OmbrixSim(Options()) {}

OmbrixSim::OmbrixSim(const Options& options)
{
    start(options);
}

OmbrixSim::~OmbrixSim()
{
    // An exception leaving a destructor would end the whole test program.
    try {
        stop();
    } catch (...) {
    }
}

void OmbrixSim::start(const Options& options)
{
    // The root is kept in the object, so device paths and the clean-up in stop() stay with the
    // root the simulator was started on.
    m_root = root();
    if (m_root.empty()) {
        throw std::runtime_error("OmbrixSim needs the test's root");
    }
    m_stateDir = options.stateDir.empty() ? m_root + "/ombrix-sim" : options.stateDir;
    m_address = options.address;
    makeDirs(m_stateDir, 0700);

    std::vector<std::string> args = {program(),
                                     "--state",
                                     m_stateDir,
                                     "--root",
                                     m_root,
                                     "--address",
                                     m_address,
                                     "--https-port",
                                     std::to_string(options.httpsPort),
                                     "--devices",
                                     std::to_string(options.devices),
                                     "--exit-with-parent"};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // exec. The list is built before the fork because a child forked from a threaded process
    // should not allocate memory.
    for (auto& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    int out[2];
    // With O_CLOEXEC the child loses both original ends at the exec and keeps only its copy on
    // standard output. The parent closes its writing end too, so a simulator that dies shows up as
    // end of file and not as a full wait.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const std::string errFile = m_stateDir + "/sim.stderr";
    // Opened for appending: a second start in the same state directory adds to the earlier text,
    // and diagnostics() returns both.
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (err < 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("cannot open " + errFile);
    }
    const pid_t pid = ::fork();
    // The child gets a process group of its own, so reap() can kill it together with its children,
    // and an interrupt typed at the terminal does not reach it. _exit leaves the stdio buffers
    // copied from the parent unflushed, which would otherwise print their text twice.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        // If descriptor 0 was closed, open has already returned 0 and nothing needs moving;
        // closing it would undo the redirection.
        if (null > STDIN_FILENO) {
            ::dup2(null, STDIN_FILENO);
            ::close(null);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err);
    if (pid < 0) {
        ::close(out[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    m_pid = pid;

    std::string text;
    const auto deadline = Clock::now() + kStartBudget;
    const std::string ready = "listening https://" + m_address + ":";
    // The line may arrive in pieces. Timeout, end of file and errors all just leave the loop; the
    // prefix check below decides whether the start succeeded.
    while (text.find('\n') == std::string::npos) {
        // Computed anew on each round, so output that trickles in does not extend the total
        // budget.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd{out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (text.compare(0, ready.size(), ready) != 0) {
        // The process is ended before its error output is read, so the message holds all it wrote
        // there.
        reap(true);
        throw std::runtime_error("ombrix-sim did not start (" + text + "): " + diagnostics());
    }
    m_port = std::atoi(text.c_str() + ready.size());

    if (options.account) {
        m_user = "admin";
        // A new password for each start. The control socket must already accept connections at
        // this point, right after the "listening" line.
        m_password = "Sim-" + randomHex(12);
        try {
            addAccount(m_user, m_password);
        } catch (...) {
            // The constructor throws, so no destructor would stop the running simulator.
            stop();
            throw;
        }
    }
}

void OmbrixSim::reap(bool force)
{
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, force ? SIGKILL : SIGTERM);
    const auto deadline = Clock::now() + kStopBudget;
    int status = 0;
    pid_t done = 0;
    // Polls instead of blocking, so a simulator that ignores SIGTERM cannot hang the test run.
    while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running after the budget: the negative number addresses the process group. The
    // blocking wait that follows collects the child so that no zombie remains.
    if (done == 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    // Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) gives 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Once collected, the number may be given to another process, so it must not be signalled
    // again.
    m_pid = -1;
}

// On a simulator that has already ended this returns the status stored by reap() and still clears
// a dead mount.
int OmbrixSim::stop()
{
    if (m_pid > 0) {
        reap(false);
    }
    // A killed simulator leaves its mount dead ("not connected"); a live one of another
    // simulator on the same root is left alone.
    struct stat st
    {
    };
    // A dead mount would stand in the way when the root is removed after the case. The lazy
    // unmount works even while something holds a file open in it.
    if (!m_root.empty() && ::stat(deviceDirectory().c_str(), &st) != 0 && errno == ENOTCONN) {
        ::umount2(deviceDirectory().c_str(), MNT_DETACH);
    }
    return m_status;
}

// Leaves the dead device mount in place, as a crash would; stop(), which the destructor calls too,
// detaches it.
void OmbrixSim::kill()
{
    reap(true);
}

std::string OmbrixSim::baseUrl() const
{
    return "https://" + m_address + ":" + std::to_string(m_port);
}

std::string OmbrixSim::caFile() const
{
    return m_stateDir + "/ca.pem";
}

std::string OmbrixSim::controlSocket() const
{
    return m_stateDir + "/ctl.sock";
}

std::string OmbrixSim::deviceDirectory() const
{
    return m_root + "/vmfs/devices/char/vmkdriver";
}

std::string OmbrixSim::deviceFile(int n) const
{
    return deviceDirectory() + "/zqombrix-d0ccb" + std::to_string(n);
}

bool OmbrixSim::devicesMounted() const
{
    // Also true for the dead mount left by kill(), since isMountPoint() counts a "not connected"
    // directory.
    return isMountPoint(deviceDirectory());
}

std::string OmbrixSim::diagnostics() const
{
    return readFile(m_stateDir + "/sim.stderr");
}

std::string OmbrixSim::control(const std::string& requestJson)
{
    const std::string path = controlSocket();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sun_path is a small fixed array (108 bytes on Linux) that must also hold the NUL, so 107
    // characters are the longest path. A deeply nested temporary directory can exceed that.
    if (path.size() >= sizeof(sa.sun_path)) {
        throw std::runtime_error("control socket path too long: " + path);
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        // Taken before close, which may change errno.
        const std::string e = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot reach the simulator's control socket: " + e);
    }
    std::string line = requestJson;
    // A line end terminates the request. In valid JSON a raw one can only stand between tokens, as
    // jsonQuote() escapes those within strings, so a blank keeps the meaning.
    for (auto& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a vanished
        // simulator into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("control request not sent");
        }
        done += static_cast<size_t>(n);
    }
    std::string reply;
    char buf[65536];
    // A connection closed early ends the loop with whatever has arrived, and the check for success
    // below then judges it.
    while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!reply.empty() && reply.back() == '\n') {
        reply.pop_back();
    }
    // Compares text, so a reply with a blank after the colon would count as refused.
    if (reply.find("\"ok\":true") == std::string::npos) {
        throw std::runtime_error("the simulator refused " + requestJson + ": " + reply);
    }
    return reply;
}

std::string OmbrixSim::seed(const std::string& uri, const std::string& bodyJson)
{
    // The URI is quoted here, but the body is inserted as it is and must already be a JSON value.
    // The new etag comes back, for use in conditional requests.
    return stringField(control("{\"cmd\":\"put\",\"uri\":" + jsonQuote(uri) + ",\"body\":" + bodyJson + "}"), "etag");
}

std::string OmbrixSim::patch(const std::string& uri, const std::string& bodyJson)
{
    return stringField(control("{\"cmd\":\"patch\",\"uri\":" + jsonQuote(uri) + ",\"body\":" + bodyJson + "}"), "etag");
}

std::string OmbrixSim::resource(const std::string& uri)
{
    // Returns the whole reply, with its "ok" member, and not the bare resource.
    return control("{\"cmd\":\"get\",\"uri\":" + jsonQuote(uri) + "}");
}

void OmbrixSim::markAbsent(const std::string& uri)
{
    control("{\"cmd\":\"absent\",\"uri\":" + jsonQuote(uri) + "}");
}

int OmbrixSim::injectFault(const std::string& faultJson)
{
    const size_t brace = faultJson.find('{');
    if (brace == std::string::npos) {
        throw std::runtime_error("a fault is a JSON object: " + faultJson);
    }
    std::string request = faultJson;
    // Puts the command in front of the fault's own members: {"uri":"/x"} becomes
    // {"cmd":"fault","uri":"/x"}. The comma requires the object to have at least one member.
    request.insert(brace + 1, "\"cmd\":\"fault\",");
    return static_cast<int>(numberField(control(request), "id"));
}

void OmbrixSim::clearFaults()
{
    control("{\"cmd\":\"clear-faults\"}");
}

void OmbrixSim::addAccount(const std::string& user, const std::string& password)
{
    control("{\"cmd\":\"account\",\"user\":" + jsonQuote(user) + ",\"password\":" + jsonQuote(password) + "}");
}

int OmbrixSim::expireSessions(const std::string& id)
{
    return static_cast<int>(
        numberField(control("{\"cmd\":\"expire-sessions\",\"id\":" + jsonQuote(id) + "}"), "expired"));
}

std::string OmbrixSim::requestLog(unsigned long long since)
{
    const std::string reply = control("{\"cmd\":\"log\",\"since\":" + std::to_string(since) + "}");
    // Relies on the order of the reply's members, with the entries first and "ok" last:
    // {"entries":[1,2],"ok":true} gives [1,2]. The end is searched from the back, so the same text
    // inside an entry does not cut the list short.
    const std::string key = "{\"entries\":";
    if (reply.compare(0, key.size(), key) != 0) {
        throw std::runtime_error("unexpected log reply: " + reply);
    }
    const size_t end = reply.rfind(",\"ok\":true}");
    return reply.substr(key.size(), end - key.size());
}

void OmbrixSim::clearRequestLog()
{
    control("{\"cmd\":\"clear-log\"}");
}

void OmbrixSim::deviceFault(int device, const std::string& kind, int count)
{
    control("{\"cmd\":\"device-fault\",\"device\":" + std::to_string(device) + ",\"fault\":" + jsonQuote(kind) +
            ",\"count\":" + std::to_string(count) + "}");
}

void OmbrixSim::installCaFile(const std::string& fixedPath) const
{
    // Needs a started simulator: readFile() gives an empty string for a missing file, and the copy
    // would then be empty. The copy is readable by other accounts, while the original lies in a
    // directory of mode 0700.
    writeFile(path(fixedPath), readFile(caFile()), 0644);
}

} // namespace nuvtest
