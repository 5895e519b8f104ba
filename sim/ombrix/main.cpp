// ombrix-sim: the simulated management controller that the tests run the program against.
#include "simulator.h"
#include "timescale.h"

#include <openssl/ssl.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

void usage()
{
    std::cerr << "usage: ombrix-sim --state DIR --root ROOT [--https-port N] [--devices K]\n"
                 "                  [--read-wait-ms MS] [--device-handler NAME] [--exit-with-parent]\n"
                 "                  [--address IPV4] [--tls-key p384|rsa] [--prodgen TEXT] [--cert-login]\n"
                 "                  [--idle-close-ms MS]\n"
                 "       ombrix-sim --features\n";
}

// Takes the text only when all of it is a decimal number from lo to hi; otherwise out keeps its
// value, such as a default.
bool parseInt(const char* text, int lo, int hi, int& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would look
    // like a bad number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Empty text leaves end at the start, and "80x" leaves it at the x. The range is checked on
    // the long, before the cast could cut it.
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

} // namespace

// Reads the options, blocks the stop signals, starts the simulator and then sleeps until a signal
// asks it to stop. Exits with 0 after a normal stop, 1 when the start failed and 2 on bad usage.
int main(int argc, char** argv)
{
    // Taken first: a parent that dies while we start must still be noticed.
    const pid_t parent = ::getppid();
    ombrix::SimOptions options;
    bool exitWithParent = false;
    int readWait = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch and ends in the usage
        // text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--features") {
            std::cout << (ombrix::Simulator::hasDeviceSupport() ? "devices\n" : "\n");
            return 0;
        } else if (arg == "--exit-with-parent") {
            exitWithParent = true;
        } else if (arg == "--state" && hasValue) {
            options.stateDir = argv[++i];
        } else if (arg == "--root" && hasValue) {
            options.root = argv[++i];
        } else if (arg == "--https-port" && hasValue) {
            // Stepping i here consumes the value, so the loop does not read it as an option.
            if (!parseInt(argv[++i], 0, 65535, options.httpsPort)) {
                usage();
                return 2;
            }
        } else if (arg == "--devices" && hasValue) {
            if (!parseInt(argv[++i], 0, 24, options.devices)) {
                usage();
                return 2;
            }
        } else if (arg == "--read-wait-ms" && hasValue) {
            if (!parseInt(argv[++i], 0, 600000, readWait)) {
                usage();
                return 2;
            }
        } else if (arg == "--idle-close-ms" && hasValue) {
            if (!parseInt(argv[++i], 0, 86400000, options.idleCloseMs)) {
                usage();
                return 2;
            }
        } else if (arg == "--device-handler" && hasValue) {
            options.deviceHandler = argv[++i];
        } else if (arg == "--address" && hasValue) {
            options.address = argv[++i];
        } else if (arg == "--tls-key" && hasValue) {
            if (!ombrix::TlsMaterial::parseKeyKind(argv[++i], options.tlsKey)) {
                usage();
                return 2;
            }
        } else if (arg == "--prodgen" && hasValue) {
            options.prodgen = argv[++i];
            // Lets an empty text that was given be told from an option that was left out.
            options.prodgenGiven = true;
        } else if (arg == "--cert-login") {
            options.certLogin = true;
        } else {
            usage();
            return 2;
        }
    }
    if (options.stateDir.empty() || options.root.empty()) {
        usage();
        return 2;
    }
    // Scaled after the loop so that the default of 2000 is scaled as well.
    options.readWaitMs = ombrix::scaledMs(readWait);

    // Every thread inherits the mask, so the stop signals reach sigwait below only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    OPENSSL_init_ssl(0, nullptr);

    ombrix::Simulator sim(options);
    int port = 0;
    try {
        port = sim.start();
    } catch (const std::exception& e) {
        std::cerr << "ombrix-sim: " << e.what() << "\n";
        // The start may have failed half way, so what it did set up is stopped before leaving.
        sim.stop();
        return 1;
    }
    // Printed once the start has succeeded, with the port actually bound, which matters when port
    // 0 was asked for. The flush is needed because stdout to a pipe is buffered.
    std::printf("listening https://%s:%d\n", options.address.c_str(), port);
    std::fflush(stdout);

    std::atomic<bool> stopped{false};
    std::thread watchdog;
    if (exitWithParent) {
        // Watches the parent process, not the thread that forked us (which a death
        // signal would follow).
        watchdog = std::thread([parent, &stopped] {
            // When the parent dies the process gets a new parent, so getppid changes. If that
            // happened during the start, the first check already sees it. The SIGTERM sent below
            // is blocked in every thread and is picked up by sigwait.
            while (!stopped && ::getppid() == parent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!stopped) {
                ::kill(::getpid(), SIGTERM);
            }
        });
    }

    int sig = 0;
    // A signal that came during the start has stayed pending and is taken at once.
    sigwait(&stopSignals, &sig);
    std::cerr << "ombrix-sim: stopping on signal " << sig << "\n";
    // Must come before the join: with the parent still alive, the watchdog leaves its loop only on
    // this flag.
    stopped = true;
    if (watchdog.joinable()) {
        watchdog.join();
    }
    sim.stop();
    return 0;
}
