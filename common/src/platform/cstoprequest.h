#pragma once

#include <cstdint>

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
};
