// Download benchmark: the support library's HTTP client fetching one large file
// from a local nginx over HTTPS, streamed to disk, against `curl -o` of the same
// file in the same run. Prints time, throughput and peak memory of both and the
// ratios. Usage: bench_download [--size-mib N] [--runs N] [--keep]
#include "zarovira.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Times two child processes that fetch the same file over HTTPS and compares them. The program
// runs itself again with --fetch for the client side, so runChild forks, times and measures both
// contenders in the same way. main builds a scratch directory with certificates, the source file
// and a loopback nginx, then runs the tools in turn and checks each output against the source
// before printing ratios. The order counts: the CA must exist before the server certificate is
// signed, and nginx must accept connections before the first run. An exception from these steps
// lands in main's catch, after which a running server is stopped and the directory is removed or
// kept.
struct ChildResult
{
    // Stays -1 for a child that did not exit by itself, for example one killed by a signal, so
    // callers need to compare with 0 only.
    int status = -1;
    double seconds = 0;
    // Linux reports ru_maxrss in KiB; the printing code divides by 1024 to get MiB.
    long maxRssKiB = 0;
};

// The clock runs from before the fork until the child has been reaped, so process start-up,
// connection and disk writes all count, for both tools alike.
ChildResult runChild(const std::vector<std::string>& args, bool quiet)
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        // execvp wants non-const pointers. They point into the strings of args, which outlive the
        // call.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child gets its own process group, so a Ctrl-C at the terminal is not delivered to it
    // along with the driver.
    if (pid == 0) {
        ::setpgid(0, 0);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the stdio flush and exit handlers copied
        // from the parent, which would otherwise print buffered text twice; 127 is the shell's
        // code for a command not found.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 is used because it returns the resource usage of this one child, where getrusage would
    // mix all the children reaped so far. A signal that interrupts the wait only restarts it.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ChildResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKiB = usage.ru_maxrss;
    return r;
}

// For set-up commands, whose output is discarded: the exception carries the command line, and a
// missing program fails here too, with status 127.
void runOk(const std::vector<std::string>& args)
{
    if (runChild(args, true).status != 0) {
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        throw std::runtime_error("failed: " + line);
    }
}

void writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    // The result of fclose belongs to the check because buffered text may reach the file only at
    // that point, so a full disk can first show there.
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

// write may accept fewer bytes than asked. If 1000000 of 1048576 are taken, the pointer moves on
// by 1000000 and the next call offers the remaining 48576.
void writeAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // A result of zero counts as a failure as well; going on would repeat the same call
        // without progress.
        if (w <= 0) {
            throw std::runtime_error("write failed");
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

// Each MiB block starts with its index, so a reordered or repeated block shows.
void makeSource(const std::string& path, uint64_t mib)
{
    std::vector<uint8_t> block(1 << 20);
    // The fixed seed yields the same bytes on every run, and pseudo-random data gives compression
    // nothing to gain.
    std::mt19937_64 gen(20261221);
    for (auto& b : block) {
        b = static_cast<uint8_t>(gen());
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    for (uint64_t i = 0; i < mib; ++i) {
        // Only the first eight bytes differ between blocks, so the random fill is generated once
        // and the writing stays cheap for large sizes.
        std::memcpy(block.data(), &i, sizeof(i));
        writeAll(fd, block.data(), block.size());
    }
    ::close(fd);
}

// Compares in steps of 1 MiB. A file that cannot be opened counts as different, so a tool that
// wrote nothing fails the check.
bool sameContent(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        // The counts are compared first, which keeps memcmp within what both reads delivered. With
        // 3 MiB against 2.5 MiB, the third round gives 1048576 and 524288, and the files differ.
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
            same = false;
        }
        // Reached with equal counts, zero means that both files ended together; same is then still
        // true, also for two empty files.
        if (na == 0) {
            break;
        }
    }
    if (fa != nullptr) {
        std::fclose(fa);
    }
    if (fb != nullptr) {
        std::fclose(fb);
    }
    return same;
}

// sin_port stays zero, which makes the kernel pick an unused port at bind; getsockname reads back
// which one. The socket is closed so that nginx can bind the port itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Serves as a readiness probe: on loopback a port without a listener refuses at once, so a failed
// try costs next to nothing.
bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// Returns only when the port accepts connections, so the first measured run does not include the
// server's start. The caller owns the returned pid and has to stop and reap it.
pid_t startNginx(const std::string& dir, const std::string& cert, const std::string& key, int port)
{
    // nginx creates the temp directories named in the configuration, but not their parent, so tmp
    // and logs must exist first.
    for (const char* sub : {"/tmp", "/logs"}) {
        ::mkdir((dir + sub).c_str(), 0755);
    }
    // With daemon and master process off, the forked process is itself the server, so the pid
    // returned here is the one that SIGTERM and waitpid must address. All writable paths lie below
    // dir, which lets it run without special rights.
    writeText(dir + "/nginx.conf", "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir +
                                       "/nginx.pid;\n"
                                       "error_log " +
                                       dir +
                                       "/logs/error.log warn;\nevents { worker_connections 64; }\n"
                                       "http {\n  access_log off;\n  client_body_temp_path " +
                                       dir +
                                       "/tmp/body;\n"
                                       "  proxy_temp_path " +
                                       dir + "/tmp/proxy;\n  fastcgi_temp_path " + dir +
                                       "/tmp/fastcgi;\n"
                                       "  uwsgi_temp_path " +
                                       dir + "/tmp/uwsgi;\n  scgi_temp_path " + dir +
                                       "/tmp/scgi;\n"
                                       "  default_type application/octet-stream;\n  sendfile on;\n"
                                       "  server {\n    listen 127.0.0.1:" +
                                       std::to_string(port) +
                                       " ssl;\n"
                                       "    ssl_certificate " +
                                       cert + ";\n    ssl_certificate_key " + key +
                                       ";\n"
                                       "    ssl_protocols TLSv1.2 TLSv1.3;\n    root " +
                                       dir + "/www;\n  }\n}\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string conf = dir + "/nginx.conf";
        // Given with -e, the log is in use before the configuration is read, so errors in the
        // configuration end up there too.
        const std::string log = dir + "/logs/error.log";
        ::execlp("nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), "-e", log.c_str(), nullptr);
        _exit(127);
    }
    // 400 tries with 25 ms between them allow about ten seconds for the start.
    for (int i = 0; i < 400; ++i) {
        if (canConnect(port)) {
            return pid;
        }
        int status = 0;
        // WNOHANG answers 0 while the server lives and its pid once it has ended, for instance
        // with 127 when nginx is not installed. That ends the wait early and reaps the process.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            throw std::runtime_error("nginx exited; see " + dir + "/logs/error.log");
        }
        ::usleep(25000);
    }
    ::kill(pid, SIGKILL);
    throw std::runtime_error("nginx did not start");
}

// The measured side: one GET streamed to a file through the support library.
int fetch(const char* url, const char* out)
{
    // Truncating matters because leftover bytes of a longer file would make the later comparison
    // fail.
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "cannot create %s\n", out);
        return 1;
    }
    zqsrv::URL target;
    if (!target.Parse(url)) {
        return 1;
    }
    zqsrv::HttpClient client;
    zqsrv::HttpRequest request;
    request.method = "GET";
    request.uri = target.GetRequestPath();
    zqsrv::HttpResponse response;
    // Zero means success, and each step runs only if the one before it succeeded, so rc ends up
    // holding the first error.
    int rc = client.Connect(target);
    if (rc == 0) {
        rc = client.SendRequest(request);
    }
    if (rc == 0) {
        // Each piece of the body goes to disk as it is handed over; nothing is collected here,
        // which would otherwise add the file's size to the measured peak memory.
        rc = client.ReceiveResponse(response, [fd](const uint8_t* data, size_t n) {
            writeAll(fd, data, n);
            return 0;
        });
    }
    ::close(fd);
    // Both checks are needed: a 404 can arrive without a transfer error, and its error page would
    // then be in the output file.
    if (rc != 0 || response.status != 200) {
        std::fprintf(stderr, "fetch failed: %d (%s), status %d\n", rc, GetErrorString(rc), response.status);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The driver starts itself in this form for the client side. It is handled before the options,
    // since the loop below would reject --fetch with the usage text.
    if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) {
        return fetch(argv[2], argv[3]);
    }
    uint64_t mib = 1024;
    int runs = 1;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        // The test on i + 1 sends an option without its value, such as a final "--size-mib", to
        // the usage branch instead of reading past the arguments.
        if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc) {
            mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--size-mib N] [--runs N] [--keep]\n", argv[0]);
            return 2;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. mkdtemp replaces the X characters in place, so
    // the string must be writable and holds the real path afterwards.
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nuvbench.XXXXXX";
    if (::mkdtemp(&templ[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = templ;
    // Remains -1 until startNginx returns, which tells the cleanup whether there is a server to
    // stop.
    pid_t nginx = -1;
    int result = 0;
    try {
        ::mkdir((dir + "/www").c_str(), 0755);
        ::mkdir((dir + "/root").c_str(), 0755);
        ::mkdir((dir + "/root/etc").c_str(), 0755);
        // A private configuration keeps the result independent of the system's openssl.cnf. The CN
        // in it is overridden by -subj in both requests.
        writeText(dir + "/openssl.cnf",
                  "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                  "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign\n");
        writeText(dir + "/leaf.ext", "[v3]\nbasicConstraints = CA:FALSE\nsubjectAltName = IP:127.0.0.1\n");
        // Creates the self-signed CA. -nodes leaves the key unencrypted, so that signing below
        // needs no passphrase.
        runOk({"openssl",
               "req",
               "-x509",
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:P-256",
               "-config",
               dir + "/openssl.cnf",
               "-extensions",
               "v3_ca",
               "-nodes",
               "-keyout",
               dir + "/ca.key",
               "-out",
               dir + "/ca.pem",
               "-subj",
               "/CN=Bench CA",
               "-days",
               "2"});
        // The server's key is unencrypted as well, since nginx has no terminal to ask for a
        // passphrase.
        runOk({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-config",
               dir + "/openssl.cnf", "-nodes", "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj",
               "/CN=127.0.0.1"});
        // The CA signs the request here; the extensions come from leaf.ext, because x509 -req does
        // not take them over from the request by default.
        runOk({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
               "-set_serial", "7", "-days", "2", "-out", dir + "/server.pem", "-extfile", dir + "/leaf.ext",
               "-extensions", "v3"});
        // The client finds the CA below this root, while curl gets the same certificate through
        // --cacert.
        runOk({"cp", dir + "/ca.pem", dir + "/root/etc/ombrix-ca.pem"});
        std::printf("Writing a %llu MiB source file...\n", static_cast<unsigned long long>(mib));
        std::fflush(stdout);
        const std::string source = dir + "/www/big.bin";
        makeSource(source, mib);

        const int port = freePort();
        nginx = startNginx(dir, dir + "/server.pem", dir + "/server.key", port);
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/big.bin";
        // Our client trusts the CA through its configured CA file, below this root.
        ::setenv("NUV_ROOT", (dir + "/root").c_str(), 1);
        const std::string self = "/proc/self/exe";
        char selfPath[4096] = "";
        // readlink does not terminate the string, so the returned length delimits the path; on
        // failure argv[0] is used instead.
        const ssize_t n = ::readlink(self.c_str(), selfPath, sizeof(selfPath) - 1);
        const std::string program = n > 0 ? std::string(selfPath, static_cast<size_t>(n)) : std::string(argv[0]);

        struct Tool
        {
            const char* name;
            std::vector<std::string> args;
            // Zero means no run yet, so the first time measured is always taken.
            double best = 0;
            long rss = 0;
        } tools[] = {
            {"zqsrv::HttpClient", {program, "--fetch", url, dir + "/out-client.bin"}},
            {"curl -o", {"curl", "-s", "-S", "-f", "--cacert", dir + "/ca.pem", "-o", dir + "/out-curl.bin", url}},
        };
        // Must stay in the order of tools, as the same index t selects from both.
        const std::string outputs[] = {dir + "/out-client.bin", dir + "/out-curl.bin"};
        const double bytes = static_cast<double>(mib) * 1048576.0;
        std::printf("%-20s %4s %10s %12s %14s\n", "tool", "run", "seconds", "MiB/s", "peak RSS MiB");
        for (int run = 1; run <= runs; ++run) {
            // Both tools run within each round, so a slow change in the machine's load affects
            // them alike.
            for (int t = 0; t < 2; ++t) {
                const ChildResult r = runChild(tools[t].args, false);
                if (r.status != 0) {
                    throw std::runtime_error(std::string(tools[t].name) + " failed");
                }
                // Happens after the clock has stopped, so the comparison adds nothing to the time.
                if (!sameContent(source, outputs[t])) {
                    throw std::runtime_error(std::string(tools[t].name) + " wrote a different file");
                }
                ::unlink(outputs[t].c_str());
                // With 1024 MiB in 0.8 s this gives 1280 MiB/s.
                const double rate = bytes / 1048576.0 / r.seconds;
                std::printf("%-20s %4d %10.3f %12.1f %14.1f\n", tools[t].name, run, r.seconds, rate,
                            static_cast<double>(r.maxRssKiB) / 1024.0);
                std::fflush(stdout);
                if (tools[t].best == 0 || r.seconds < tools[t].best) {
                    tools[t].best = r.seconds;
                }
                // Time keeps its minimum but memory its maximum, so the two figures may stem from
                // different runs.
                tools[t].rss = std::max(tools[t].rss, r.maxRssKiB);
            }
        }
        // If the client's best is 1.0 s and curl's 0.8 s for 1024 MiB, the rates are 1024 and 1280
        // and the ratio 0.80; above 1 the client is faster.
        const double oursRate = bytes / 1048576.0 / tools[0].best;
        const double curlRate = bytes / 1048576.0 / tools[1].best;
        std::printf("\nbest of %d: client %.1f MiB/s, curl %.1f MiB/s, throughput ratio client/curl %.2f\n", runs,
                    oursRate, curlRate, oursRate / curlRate);
        std::printf("peak memory: client %.1f MiB, curl %.1f MiB, ratio client/curl %.2f\n",
                    static_cast<double>(tools[0].rss) / 1024.0, static_cast<double>(tools[1].rss) / 1024.0,
                    static_cast<double>(tools[0].rss) / static_cast<double>(tools[1].rss));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_download: %s\n", e.what());
        result = 1;
    }
    // Waiting for the exit ensures that the server no longer writes into the directory when it is
    // removed below.
    if (nginx > 0) {
        ::kill(nginx, SIGTERM);
        ::waitpid(nginx, nullptr, 0);
    }
    if (!keep) {
        runChild({"rm", "-rf", dir}, true);
    } else {
        std::printf("kept %s\n", dir.c_str());
    }
    return result;
}
