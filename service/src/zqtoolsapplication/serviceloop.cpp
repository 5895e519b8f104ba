#include "serviceloop.h"

#include "cclock.h"
#include "cglobal.h"
#include "clogger.h"
#include "czqtoolsapplication.h"

#include <QString>

#include <atomic>
#include <csignal>
#include <ctime>

#include <exception>
#include <poll.h>
#include <pthread.h>

namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// The service's last steps, also after a fault: nothing of them may stop the others.
bool stopService(CZQTOOLSApplication& application)
{
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Service stopped\n"));
    CGlobal::deleteLinuxServicePidFile();
    bool stored = true;
    try {
        application.setServiceState(QStringLiteral("Stopped"));
    } catch (const std::exception& fault) {
        logApplicationFault(&fault);
        stored = false;
    } catch (...) {
        logApplicationFault(nullptr);
        stored = false;
    }
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
    return stored;
}

} // namespace

void logApplicationFault(const std::exception* fault)
{
    if (fault != nullptr) {
        NUV_ERROR(QStringLiteral("Application error: %1\n").arg(QString::fromLocal8Bit(fault->what())));
    } else {
        NUV_INFO(QStringLiteral("Unknown application error\n"));
    }
}

void killSignalHandler(int /*signalNumber*/)
{
    gStopRequested.store(true);
}

bool isStopRequested()
{
    return gStopRequested.load();
}

bool installSignalHandlers()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);

    struct sigaction action = {};
    action.sa_handler = killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

void sleepUnlessStopRequested(int64_t ms)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGTERM);
    const int64_t end = CClock::monotonicMs() + ms;
    for (;;) {
        // The stop signals are held back from the flag test until the sleep has begun, so
        // one that comes in between still ends the sleep instead of a whole sleep later.
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
        const int64_t now = CClock::monotonicMs();
        if (isStopRequested() || now >= end) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            return;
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

int startOnLinuxAsService()
{
    NUV_INFO(QStringLiteral("NUV: startOnLinuxAsService\n"));
    CZQTOOLSApplication* application = CZQTOOLSApplication::application();
    if (application == nullptr) {
        NUV_ERROR(QStringLiteral("startOnLinuxAsService:pZQToolsApplication is NULL\n"));
        return 1;
    }
    CGlobal::closeStandardFds();
    installSignalHandlers();
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Service started\n"));
    if (!CGlobal::writeLinuxServicePidToFile()) {
        NUV_ERROR(QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
        if (gLogger != nullptr) {
            gLogger->flushAudit();
        }
        return 1;
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Starting polling loop\n"));
    int status = 0;
    try {
        while (!isStopRequested()) {
            application->runAutoModeTick();
            application->pauseForPollingInterval();
        }
        NUV_INFO(QStringLiteral("In killSignalHandler(); received kill signal\n"));
    } catch (const std::exception& fault) {
        // A fault outside the tick's own handlers ends the service, but as a stop does.
        logApplicationFault(&fault);
        status = 1;
    } catch (...) {
        logApplicationFault(nullptr);
        status = 1;
    }
    if (!stopService(*application)) {
        status = 1;
    }
    return status;
}
