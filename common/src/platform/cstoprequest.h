#pragma once

#include <cstdint>

struct pollfd;

// The service's stop request: SIGTERM or SIGUSR1 only set a flag, and whoever waits or
// loops on behalf of the service asks it at its next safe point. It lives this low so
// that every layer can ask, from the service loop down to an executor's long wait and
// the controller library's retries. A process that installs no handlers (a one-shot
// command) never sees a request: the signals keep their default action there.
class CStopRequest
{
public:
    CStopRequest() = delete;

    // Unblocks SIGTERM and SIGUSR1 and has both request the stop, without automatic
    // restart, so that a sleep in progress ends at once.
    static void installSignalHandlers();
    // Only sets the flag: safe in a signal handler. There is no way back.
    static void request();
    static bool isRequested();

    // Sleeps ms of program time (NUV_TIME_SCALE applies) and returns early once a stop is
    // requested; true when it slept the whole time.
    static bool sleepUnlessRequested(int64_t ms);
    // poll(2) for at most ms of program time (-1: no bound), as the service waits on a
    // peer: a stop request ends it at once (-1, errno EINTR: poll again), and from then
    // on it waits at most what is left of the grace; byGrace, when given, tells whether
    // the grace was the shorter bound. poll's answer.
    static int poll(pollfd* fds, unsigned long count, int64_t ms, bool* byGrace = nullptr);

    // After a stop request, the waits that are still made (a request in flight, the
    // service's last state writes) share one grace of program time: enough for a peer
    // that answers, short enough that a stalled one does not hold up the exit. What is
    // left of it in ms (0 when spent); the grace starts when first asked after the
    // request. -1 while no stop is requested.
    static int64_t graceLeftMs();
    static constexpr int64_t kGraceMs = 2000;
};
