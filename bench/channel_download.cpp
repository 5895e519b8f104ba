// Channel download benchmark: a repository file fetched from the simulated controller
// over the host channel (device files served through FUSE), with channel security off
// and on, against `cp` of the same file in the same run. Prints MiB/s, the round trip of
// one 2048-byte chunk and the ratios. Needs /dev/fuse and root, like the channel tests.
// Usage: bench_channel_download [--size-mib N] [--runs N] [--keep]
#include "benchsupport.h"
#include "ombrix.h"
#include "tunl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program found on PATH and waits for it. Its errors are appended to errFile and its output
// goes where the driver's goes. Answers the exit status, 127 when the program cannot be executed
// and -1 when a signal ended it.
int run(const std::vector<std::string>& args, const std::string& errFile = "/dev/null")
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(err, 2);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool sameFile(const std::string& a, const std::string& b)
{
    // cmp exits with 1 for a difference and 2 for trouble such as a missing file; both count as
    // not the same.
    return run({"cmp", "-s", "--", a, b}) == 0;
}

// Keeps the shortest time. 0 stands for no run yet, so the first time is taken whatever it is:
// 2.0, 1.5 and 1.8 seconds leave 1.5.
struct Result
{
    double best = 0;
    void take(double seconds) { best = best == 0 || seconds < best ? seconds : best; }
};

} // namespace

// Each run times a download without security, one with it, and then cp, so that the three meet
// similar conditions on the machine. A failure anywhere in the try block is reported and sets the
// exit status to 1, but still passes through the cleanup at the end.
int main(int argc, char** argv)
{
    benchsupport::Options options(64);
    if (!options.parse(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--runs N] [--keep]\n", argv[0]);
        return 2;
    }
    const uint64_t mib = options.mib;
    const int runs = options.runs;
    const std::string dir = benchsupport::workDirectory("nuvchannelbench");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = dir + "/root";
    const std::string state = dir + "/state";
    const std::string source = state + "/repository/big.bin";
    pid_t sim = -1;
    int result = 0;
    try {
        for (const std::string& d : {root, root + "/etc", state, state + "/repository", dir + "/out"}) {
            ::mkdir(d.c_str(), 0700);
        }
        std::printf("Writing a %llu MiB repository file...\n", static_cast<unsigned long long>(mib));
        // Shows the message before the long write, also when the output is a pipe or file and thus
        // buffered.
        std::fflush(stdout);
        benchsupport::makeFile(source, mib);
        // No port is asked for, since the downloads here go through the device files.
        sim = benchsupport::startSimulator(state, root, {"--devices", "2", "--device-handler", "channel"});
        // The controller's channel certificate is issued by the simulator's CA.
        run({"cp", state + "/ca.pem", root + "/etc/ombrix-ca.pem"});
        ::setenv("NUV_ROOT", root.c_str(), 1);

        const double bytes = static_cast<double>(mib) * 1048576.0;
        // The divisor for the round trip: 64 MiB give 32768 chunks of 2048 bytes, plus one, so
        // 32769. A download of 3.2769 seconds then prints as 100 us.
        const double chunks = static_cast<double>(mib * 1048576 / 2048 + 1);
        const std::string target = dir + "/out/big.bin";
        Result modes[2];
        Result cp;
        const char* names[] = {"channel, security off", "channel, security on"};
        std::printf("%-24s %4s %10s %10s %16s\n", "download", "run", "seconds", "MiB/s", "round trip (us)");
        TunlInitialize(nullptr);
        for (int r = 1; r <= runs; ++r) {
            // m indexes names and modes alike: 0 is security off, 1 is security on.
            for (int m = 0; m < 2; ++m) {
                if (m == 0) {
                    TunlDisableSecurity();
                } else {
                    TunlEnableSecurity();
                }
                // Made after the security switch and destroyed at the end of the pass, so no
                // channel lives on into the other mode.
                TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
                // The ping comes before the clock starts: a dead channel fails here, and neither
                // the setup nor this exchange counts as download time.
                if (TunlPing(channel.handle()) != 0) {
                    throw std::runtime_error("the channel does not answer a ping");
                }
                const Clock::time_point start = Clock::now();
                if (Ombrix::GetFileFromRepo(&channel, "big.bin", target.c_str()) != 0) {
                    throw std::runtime_error(std::string(names[m]) + ": the download failed");
                }
                // Taken before the comparison, which reads both files in full and must not count.
                const double seconds = secondsSince(start);
                if (!sameFile(source, target)) {
                    throw std::runtime_error(std::string(names[m]) + ": the download differs");
                }
                ::unlink(target.c_str());
                modes[m].take(seconds);
                std::printf("%-24s %4d %10.3f %10.1f %16.1f\n", names[m], r, seconds, bytes / 1048576.0 / seconds,
                            seconds / chunks * 1e6);
                std::fflush(stdout);
            }
            // The time covers starting the cp process as well as the copy, which weighs more the
            // smaller the file is.
            const Clock::time_point start = Clock::now();
            if (run({"cp", "--", source, target}) != 0) {
                throw std::runtime_error("cp failed");
            }
            const double seconds = secondsSince(start);
            ::unlink(target.c_str());
            cp.take(seconds);
            std::printf("%-24s %4d %10.3f %10.1f %16s\n", "cp", r, seconds, bytes / 1048576.0 / seconds, "-");
        }
        TunlTerminate();
        // The best times are above 0 here: parse admits no run count below 1, and a failed
        // download or copy has already left by exception.
        const double off = bytes / 1048576.0 / modes[0].best;
        const double on = bytes / 1048576.0 / modes[1].best;
        const double local = bytes / 1048576.0 / cp.best;
        std::printf("\nbest of %d: security off %.1f MiB/s (%.1f us a chunk), on %.1f MiB/s (%.1f us a chunk), "
                    "cp %.1f MiB/s\n",
                    runs, off, modes[0].best / chunks * 1e6, on, modes[1].best / chunks * 1e6, local);
        // With 10 MiB/s off, 8 on and 1000 for cp this prints 0.80, 0.010 and 0.008.
        std::printf("ratios: on/off %.2f, off/cp %.3f, on/cp %.3f\n", on / off, off / local, on / local);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_channel_download: %s\n", e.what());
        result = 1;
    }
    // sim is still -1 when the failure came before the start. The simulator is stopped and reaped
    // before its state directory is removed, so it cannot write there during the removal.
    if (sim > 0) {
        ::kill(sim, SIGTERM);
        ::waitpid(sim, nullptr, 0);
    }
    if (!options.keep) {
        run({"rm", "-rf", "--", dir});
    } else {
        std::printf("kept %s\n", dir.c_str());
    }
    return result;
}
