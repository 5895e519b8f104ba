/*
 * Gives the benchmark drivers their option parsing, scratch files and control over a simulator
 * process. startSimulator runs ombrix-sim from the driver's own directory and returns only once it
 * has printed its listening line; after that, control can exchange one request and one reply over
 * the socket in the state directory. The caller owns the returned pid and has to stop and reap it.
 * Apart from parse and workDirectory, which report failure by their result, the functions throw
 * std::runtime_error.
 */
#include "benchsupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

bool Options::parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Whether an argument follows; an option that needs a value but stands last falls through
        // to the unknown case and fails the parse.
        const bool valued = i + 1 < argc;
        bool known = true;
        if (arg == "--size-mib" && valued) {
            mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--runs" && valued) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--keep") {
            keep = true;
        } else {
            known = false;
            for (const auto& size : sizes) {
                if (arg == size.first && valued) {
                    *size.second = std::strtoull(argv[++i], nullptr, 10);
                    // Text that is no number converts to 0 and is refused here as well; mib and
                    // runs get the same test at the end.
                    known = *size.second > 0;
                }
            }
        }
        if (!known) {
            return false;
        }
    }
    return mib > 0 && runs > 0;
}

std::string workDirectory(const char* prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, hence the writable pointer into the string.
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    return ::mkdtemp(&dir[0]) != nullptr ? dir : std::string();
}

void makeFile(const std::string& path, uint64_t mib)
{
    std::vector<uint8_t> block(1 << 20);
    // The fixed seed gives the same bytes in each run of the driver, so results stay comparable.
    std::mt19937_64 gen(20261222);
    for (auto& b : block) {
        b = static_cast<uint8_t>(gen());
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    for (uint64_t i = 0; f != nullptr && i < mib; ++i) {
        // Only the first 8 bytes differ from one MiB to the next; the random rest is generated
        // once.
        std::memcpy(block.data(), &i, sizeof(i));
        std::fwrite(block.data(), 1, block.size(), f);
    }
    if (f == nullptr || std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

pid_t startSimulator(const std::string& state, const std::string& root, const std::vector<std::string>& extra,
                     int* port)
{
    char self[4096] = "";
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    // The + 1 keeps the slash. With no path read, rfind gives npos, the prefix becomes empty and
    // the name is relative to the current directory.
    program = program.substr(0, program.rfind('/') + 1) + "ombrix-sim";
    std::vector<std::string> args = {program, "--state", state, "--root", root, "--exit-with-parent"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int err = ::open((state + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and the stdio buffers copied from the driver, which would
        // otherwise be flushed twice.
        _exit(127);
    }
    ::close(out[1]);
    std::string line;
    char buf[256];
    pollfd pfd{out[0], POLLIN, 0};
    // Ends at a full line, at 20 seconds without output, or at end of file. The last comes when
    // the simulator dies early, and only because the driver has closed its own write end.
    while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 20000) == 1) {
        const ssize_t got = ::read(out[0], buf, sizeof(buf));
        if (got <= 0) {
            break;
        }
        line.append(buf, static_cast<size_t>(got));
    }
    ::close(out[0]);
    // The last colon is taken, so colons earlier in the line do no harm; atoi stops at the newline
    // behind the port.
    const size_t colon = line.rfind(':');
    if (line.compare(0, 9, "listening") != 0 || colon == std::string::npos) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("ombrix-sim did not start; see " + state + ".stderr");
    }
    if (port != nullptr) {
        *port = std::atoi(line.c_str() + colon + 1);
    }
    return pid;
}

std::string control(const std::string& state, const std::string& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/ctl.sock", state.c_str());
    const std::string line = request + "\n";
    std::string reply;
    bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    char buf[4096];
    for (ssize_t got; sent && reply.find('\n') == std::string::npos && (got = ::read(fd, buf, sizeof(buf))) > 0;) {
        reply.append(buf, static_cast<size_t>(got));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    // A failed connection leaves the reply empty, so it ends in the same exception as a refusal.
    if (reply.find("\"ok\"") == std::string::npos) {
        throw std::runtime_error("the simulator refused " + request + ": " + reply);
    }
    return reply;
}

void writeText(const std::string& path, const std::string& text, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    // open applies the umask to the mode and ignores it for a file that exists already; fchmod
    // sets it exactly in both cases.
    const bool written = fd >= 0 && ::fchmod(fd, mode) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands before the test of written, so that the descriptor is released after a failed
    // write too.
    if (fd < 0 || ::close(fd) != 0 || !written) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace benchsupport
