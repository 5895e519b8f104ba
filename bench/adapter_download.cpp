// Component download benchmark: a large file of the simulated controller's repository
// fetched over HTTPS ("/fwrepo/") through the REST adapter (detection, login, the
// request lock and the streamed download, as the task-queue updates do it), against
// `curl -o` of the same file from the same simulator in the same run. Prints seconds,
// MiB/s, CPU seconds and the peak resident memory of both, the throughput ratio, and the
// adapter's peak memory for a small file beside it: it must not grow with the file. The
// adapter syncs its file before the rename and curl does not: after the paired runs, curl
// runs as often again with its file synced after it, and that time is printed beside.
// Usage: bench_adapter_download [--size-mib N] [--small-mib N] [--runs N] [--keep]
#include "benchhost.h"
#include "benchsupport.h"
#include "crvxadapter.h"
#include "smbiosfile.h"

#include <QString>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kUser[] = "bench";
const char kPassword[] = "bench-only-password";

struct Run
{
    int status = -1;
    double seconds = 0;
    long maxRssKiB = 0;
    double cpuSeconds = 0;
};

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// A child process running fn (fork) or a program (exec), timed, with its peak memory.
Run measure(const std::function<int()>& fn, const std::vector<std::string>& program = {})
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (!program.empty()) {
            std::vector<char*> argv;
            for (const auto& a : program) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
        _exit(fn());
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKiB = usage.ru_maxrss;
    r.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return r;
}

int quiet(const std::vector<std::string>& program)
{
    return measure([] { return 0; }, program).status;
}

// A host whose controller is of the next generation, with the SMBIOS table leading to
// the simulator's virtual NIC.
void prepareHost(const std::string& root, const std::string& state, int port)
{
    benchsupport::prepareControllerHost(root, state);
    nuvtest::SmbiosFile().addVnic("127.0.0.1", port).write(root + nuvtest::SmbiosFile::kPath);
}

int adapterDownload(const std::string& name, const std::string& destination)
{
    CRVXAdapter adapter(QStringLiteral("/opt/nuv/bin"), false, true);
    adapter.setCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    return adapter.downloadComponent(QString::fromStdString(name), QString::fromStdString(destination), false);
}

// The seconds an fsync of the file takes.
double syncSeconds(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        throw std::runtime_error("cannot sync " + path);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Best
{
    Run run;
    void take(const Run& r)
    {
        if (run.seconds == 0 || r.seconds < run.seconds) {
            run = r;
        }
    }
};

void report(const char* name, const Run& r, uint64_t mib)
{
    std::printf("%-26s %9.2f %10.1f %8.2f %12ld\n", name, r.seconds, static_cast<double>(mib) / r.seconds, r.cpuSeconds,
                r.maxRssKiB);
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Options options(1024);
    uint64_t smallMib = 64;
    options.sizes.emplace_back("--small-mib", &smallMib);
    if (!options.parse(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--small-mib N] [--runs N] [--keep]\n", argv[0]);
        return 2;
    }
    const std::string dir = benchsupport::workDirectory("nuvadapterbench");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = dir + "/root";
    const std::string state = dir + "/state";
    const std::string out = dir + "/out";
    pid_t sim = -1;
    int result = 0;
    try {
        for (const std::string& d : {root, state, state + "/repository", out}) {
            ::mkdir(d.c_str(), 0700);
        }
        std::printf("Writing repository files of %llu and %llu MiB...\n", static_cast<unsigned long long>(options.mib),
                    static_cast<unsigned long long>(smallMib));
        std::fflush(stdout);
        benchsupport::makeFile(state + "/repository/big.bin", options.mib);
        benchsupport::makeFile(state + "/repository/small.bin", smallMib);
        int port = 0;
        sim = benchsupport::startSimulator(state, root, {}, &port);
        benchsupport::control(state, std::string(R"({"cmd":"account","user":")") + kUser + R"(","password":")" +
                                         kPassword + "\"}");
        prepareHost(root, state, port);
        ::setenv("NUV_ROOT", root.c_str(), 1);

        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/fwrepo/big.bin";
        const auto curlDownload = [&] {
            ::unlink((out + "/curl.bin").c_str());
            const Run c = measure({}, {"curl", "-sS", "--fail", "-o", out + "/curl.bin", "--cacert", state + "/ca.pem",
                                       "-u", std::string(kUser) + ":" + kPassword, url});
            if (c.status != 0 || quiet({"cmp", "-s", "--", state + "/repository/big.bin", out + "/curl.bin"}) != 0) {
                throw std::runtime_error("curl's download failed or differs");
            }
            return c;
        };
        Best adapter;
        Best curl;
        Best curlSynced;
        Best small;
        std::printf("%-26s %9s %10s %8s %12s\n", "download", "seconds", "MiB/s", "CPU s", "max RSS KiB");
        for (int r = 1; r <= options.runs; ++r) {
            ::unlink((out + "/adapter.bin").c_str());
            const Run a = measure([&] { return adapterDownload("big.bin", out + "/adapter.bin"); });
            if (a.status != 0 || quiet({"cmp", "-s", "--", state + "/repository/big.bin", out + "/adapter.bin"}) != 0) {
                throw std::runtime_error("the adapter's download failed or differs");
            }
            adapter.take(a);
            const Run c = curlDownload();
            curl.take(c);
            small.take(measure([&] { return adapterDownload("small.bin", out + "/small.bin"); }));
            report("adapter", a, options.mib);
            report("curl -o", c, options.mib);
        }
        // Apart from the pairs, so that the writes of its sync fall into no adapter run.
        for (int r = 1; r <= options.runs; ++r) {
            Run synced = curlDownload();
            synced.seconds += syncSeconds(out + "/curl.bin");
            curlSynced.take(synced);
            report("curl -o, then fsync", synced, options.mib);
        }
        std::printf("\nbest of %d: adapter %.1f MiB/s, curl %.1f MiB/s, throughput ratio adapter/curl %.2f\n",
                    options.runs, static_cast<double>(options.mib) / adapter.run.seconds,
                    static_cast<double>(options.mib) / curl.run.seconds, curl.run.seconds / adapter.run.seconds);
        std::printf("against curl -o with its file synced after it: %.1f MiB/s, ratio %.2f\n",
                    static_cast<double>(options.mib) / curlSynced.run.seconds,
                    curlSynced.run.seconds / adapter.run.seconds);
        std::printf("adapter peak RSS: %ld KiB for %llu MiB, %ld KiB for %llu MiB (curl: %ld KiB)\n",
                    adapter.run.maxRssKiB, static_cast<unsigned long long>(options.mib), small.run.maxRssKiB,
                    static_cast<unsigned long long>(smallMib), curl.run.maxRssKiB);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_adapter_download: %s\n", e.what());
        result = 1;
    }
    if (sim > 0) {
        ::kill(sim, SIGTERM);
        ::waitpid(sim, nullptr, 0);
    }
    if (!options.keep) {
        quiet({"rm", "-rf", "--", dir});
    } else {
        std::printf("kept %s\n", dir.c_str());
    }
    return result;
}
