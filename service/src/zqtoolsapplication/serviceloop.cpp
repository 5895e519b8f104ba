/*
 * Runs the resident service from start to exit status: it installs the stop signals, writes the
 * pid file, then alternates one tick and one pause of the application object until a stop is
 * requested. A normal stop and an escaped fault leave through the same closing steps. The signal
 * handler only sets a flag, which the loop and the pause poll.
 */
#include "serviceloop.h"

#include "cglobal.h"
#include "clogger.h"
#include "cstoprequest.h"
#include "czqtoolsapplication.h"

#include <QString>

#include <exception>

namespace {

// The service's last steps, also after a fault: nothing of them may stop the others.
bool stopService(CZQTOOLSApplication& application)
{
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Service stopped\n"));
    // Done before the state is stored, so a failing store cannot leave the pid file behind.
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
    CStopRequest::request();
}

bool isStopRequested()
{
    return CStopRequest::isRequested();
}

bool installSignalHandlers()
{
    CStopRequest::installSignalHandlers();
    return true;
}

void sleepUnlessStopRequested(int64_t ms)
{
    (void)CStopRequest::sleepUnlessRequested(ms);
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
    // Comes before the pid file is written: whoever reads the pid there and sends a stop signal
    // finds the handlers in place.
    installSignalHandlers();
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Service started\n"));
    // This exit skips stopService, since the loop never began, and so has to flush the audit
    // buffers itself.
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
        // Tested between turns only, so a stop request lets a running tick finish, and the pause
        // after it ends early.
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
    // A state that could not be stored turns even a clean stop into exit status 1.
    if (!stopService(*application)) {
        status = 1;
    }
    return status;
}
