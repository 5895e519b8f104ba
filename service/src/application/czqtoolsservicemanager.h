#pragma once

#include <QSharedPointer>

// The program's own operating-system service as the commands see it: its state, and a
// start or stop that is launched, not awaited (callers poll queryState for the
// outcome). One implementation per kind of host; the executor factory makes one per
// command and its executors share it.
class CZQToolsServiceManager
{
public:
    // What queryState answers: plain status-code integers that have no message id.
    enum State : int {
        Running = 9,
        Stopped = 10,
        NotRegistered = 11,
        // Stopped, but this manager launched a start.
        StartPending = 13,
        // Running, but this manager launched a stop.
        StopPending = 14,
    };

    virtual int queryState() = 0;
    // 0 when the start or stop was launched, 1 otherwise.
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int registerService() = 0;
    virtual int deregisterService() = 0;
    virtual ~CZQToolsServiceManager() = default;
    virtual bool usesSystemd() = 0;
};

// How executors and the factory hold the one manager of a chain.
typedef QSharedPointer<CZQToolsServiceManager> CZQToolsServiceManagerSharedPtr;
