#include "cstoprequest.h"

#include "cclock.h"

#include <atomic>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <pthread.h>

namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

void stopHandler(int /*signalNumber*/)
{
    CStopRequest::request();
}

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

void CStopRequest::installSignalHandlers()
{
    const sigset_t signals = stopSignals();
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);

    struct sigaction action = {};
    action.sa_handler = stopHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void CStopRequest::request()
{
    gStopRequested.store(true);
}

bool CStopRequest::isRequested()
{
    return gStopRequested.load();
}

bool CStopRequest::sleepUnlessRequested(int64_t ms)
{
    const sigset_t signals = stopSignals();
    const int64_t end = CClock::monotonicMs() + ms;
    for (;;) {
        // The stop signals are held back from the flag test until the sleep has begun, so
        // one that comes in between still ends the sleep instead of a whole sleep later.
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &signals, &previous);
        const int64_t now = CClock::monotonicMs();
        if (isRequested() || now >= end) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            return !isRequested();
        }
        const int64_t realMs = CClock::toRealMs(end - now);
        const timespec timeout = {static_cast<time_t>(realMs / 1000), static_cast<long>(realMs % 1000) * 1000000L};
        sigset_t sleeping = previous;
        sigdelset(&sleeping, SIGUSR1);
        sigdelset(&sleeping, SIGTERM);
        ::ppoll(nullptr, 0, &timeout, &sleeping);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}
