#include "cstoprequest.h"

#include "cclock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <pthread.h>

namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
// The end of the grace on the monotonic clock; 0 until it starts.
std::atomic<int64_t> gGraceEndMs{0};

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

// poll(2) that also ends at once when a stop is requested before or while it waits:
// -1 with errno EINTR then. realMs < 0 waits without a bound.
int pollUnlessRequested(pollfd* fds, nfds_t count, int realMs)
{
    // The stop signals are held back from the flag test until the wait has begun, so one
    // that comes in between still ends the wait instead of a whole wait later.
    const sigset_t signals = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    if (CStopRequest::isRequested()) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = EINTR;
        return -1;
    }
    timespec timeout = {};
    if (realMs >= 0) {
        timeout = {static_cast<time_t>(realMs / 1000), static_cast<long>(realMs % 1000) * 1000000L};
    }
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGUSR1);
    sigdelset(&waiting, SIGTERM);
    const int n = ::ppoll(fds, count, realMs >= 0 ? &timeout : nullptr, &waiting);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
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

int64_t CStopRequest::graceLeftMs()
{
    if (!isRequested()) {
        return -1;
    }
    const int64_t now = CClock::monotonicMs();
    int64_t end = 0;
    if (gGraceEndMs.compare_exchange_strong(end, now + kGraceMs)) {
        end = now + kGraceMs;
    }
    return std::max<int64_t>(end - now, 0);
}

bool CStopRequest::sleepUnlessRequested(int64_t ms)
{
    const int64_t end = CClock::monotonicMs() + ms;
    for (;;) {
        const int64_t now = CClock::monotonicMs();
        if (now >= end) {
            return !isRequested();
        }
        const int64_t realMs = CClock::toRealMs(end - now);
        if (pollUnlessRequested(nullptr, 0, static_cast<int>(std::min<int64_t>(realMs, INT_MAX))) < 0 &&
            isRequested()) {
            return false;
        }
    }
}

int CStopRequest::poll(pollfd* fds, unsigned long count, int64_t ms, bool* byGrace)
{
    const int64_t grace = graceLeftMs();
    const bool graceFirst = grace >= 0 && (ms < 0 || grace <= ms);
    if (byGrace != nullptr) {
        *byGrace = graceFirst;
    }
    if (graceFirst) {
        ms = grace;
    }
    const int realMs = ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(CClock::toRealMs(ms), INT_MAX));
    return grace >= 0 ? ::poll(fds, count, realMs) : pollUnlessRequested(fds, count, realMs);
}
