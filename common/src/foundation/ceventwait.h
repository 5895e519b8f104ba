#pragma once

// The application's wait: it keeps the event processing of the main thread alive while
// it waits. Every layer may use it, so an executor or a mounter waits as the
// application does without reaching up to the application object.
class CEventWait
{
public:
    CEventWait() = delete;

    // Lets pending events run (at most ms each time), then sleeps ms of program time,
    // until ms passed: at least one full sleep. It does not end on a stop request;
    // CStopRequest::sleepUnlessRequested is the wait that does.
    static void sleepMs(int ms);
};
