// The application object run the way main runs it, as a program of its own (a test
// installs it as "<root>/opt/nuv/bin/nuv", so that the process table and the service
// manager see the program's name and its "../data" lies beside it).
//   service                the service loop; its status is the exit status
//   service-pause-fault    the same with an event whose handler throws in the first pause
//   service-executor-wait  the same with an event that runs an executor which waits an
//                          hour (a stop request ends the wait) in the first pause
//   <operation> [arg]    one operation of the application object; "result=<answer>" on
//                        standard output, exit status 0 (2 for an unknown operation)
// APP_DRIVER_HEALTH_LOG=1 feeds the controller's health log as the program does.
#include "cauditlog.h"
#include "ccommandexecutor.h"
#include "cglobal.h"
#include "clogger.h"
#include "cstoprequest.h"
#include "czqtoolsapplication.h"
#include "serviceloop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Throws from its event handler: a fault that leaves the pause and so the loop.
class FaultyReceiver : public QObject
{
public:
    bool event(QEvent* /*event*/) override { throw std::runtime_error("fault raised by a test event"); }
};

// Stands for an executor of a pass that waits long, as one that waits for the update
// manager or for a reboot does.
class WaitingExecutor : public CCommandExecutor
{
public:
    WaitingExecutor() : CCommandExecutor(true, true, nullptr) {}
    int execute() override
    {
        NUV_INFO(QStringLiteral("The executor waits an hour"));
        if (!CStopRequest::sleepUnlessRequested(3600000)) {
            NUV_INFO(QStringLiteral("The executor's wait ended on the stop request"));
        }
        return 0;
    }
};

// Runs the waiting executor from its event handler, as a pass runs an executor.
class ExecutorRunner : public QObject
{
public:
    bool event(QEvent* /*event*/) override
    {
        WaitingExecutor executor;
        return executor.execute() == 0;
    }
};

bool environmentFlag(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::string(value) == "1";
}

void waitAtGate(const std::string& gate)
{
    std::ofstream(gate + ".waiting").close();
    for (int waited = 0; waited < 120000 && !std::ifstream(gate); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::remove(gate.c_str());
}

int runOperation(CZQTOOLSApplication& application, const std::string& operation, const QString& argument)
{
    CNUVMetadataInterface* metadata = application.metadataInterface();
    CRVXAdapter* adapter = application.rvxAdapter();
    CRVXInterface* rvx = application.rvxInterface();
    const bool offline = application.isQuentar();
    if (operation == "setservicestate") {
        return application.setServiceState(argument);
    }
    if (operation == "selfupdate") {
        return application.isSelfUpdateInProgress() ? 1 : 0;
    }
    if (operation == "firststart") {
        return application.isFirstStartAfterSelfUpdate() ? 1 : 0;
    }
    if (operation == "details") {
        application.printSystemDetails();
        return 0;
    }
    if (operation == "initdocuments") {
        application.initLocalDocuments();
        return 0;
    }
    if (operation == "recover") {
        return application.recoverInitialisation();
    }
    if (operation == "importinstalling") {
        return CZQTOOLSApplication::importInstallingBackup(false, metadata, adapter, rvx, offline);
    }
    if (operation == "importselfupdate") {
        return CZQTOOLSApplication::importSelfUpdateBackup(false, metadata, adapter, rvx, offline);
    }
    // The provider version check; the argument "guidance" sets its guidance flag.
    if (operation == "syncprovider") {
        return application.syncProviderVersion(argument == QLatin1String("guidance"));
    }
    // The auto-mode pass and its decision.
    if (operation == "decision") {
        return application.runAutoModeDecision();
    }
    if (operation == "automode") {
        // As many passes as the argument says, one by default. With APP_DRIVER_PASS_GATE
        // each pass but the first waits until that file exists, and says so by making
        // "<gate>.waiting", so that a test can change the controller between passes.
        const char* gate = std::getenv("APP_DRIVER_PASS_GATE");
        for (int pass = std::max(1, argument.toInt()); pass > 0; --pass) {
            application.runAutoMode();
            if (gate != nullptr && pass > 1) {
                waitAtGate(gate);
            }
        }
        return 0;
    }
    throw std::invalid_argument("unknown operation");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string operation = argc > 1 ? argv[1] : "service";
    const QString argument = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // The server check and the mode choice are main's; this host counts as supported.
    gServerSupported = true;
    gServiceMode = operation.rfind("service", 0) == 0;
    if (environmentFlag("APP_DRIVER_HEALTH_LOG")) {
        // The program's feeder, as main installs it.
        CLogger::setAuditSinkFactory([] { return new CAuditLog; });
    }
    CGlobal::startLogger(gServiceMode ? QStringLiteral("nuvservice") : QStringLiteral("nuv"));
    int status = 0;
    {
        CZQTOOLSApplication application(argc, argv, environmentFlag("QUENTAR"), true, false);
        if (gServiceMode) {
            FaultyReceiver receiver;
            ExecutorRunner runner;
            if (operation == "service-pause-fault") {
                QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
            } else if (operation == "service-executor-wait") {
                QCoreApplication::postEvent(&runner, new QEvent(QEvent::User));
            }
            status = startOnLinuxAsService();
        } else {
            try {
                // The answer first: what the operation prints must not split "result=" from it.
                const int result = runOperation(application, operation, argument);
                std::cout << "result=" << result << std::endl;
            } catch (const std::invalid_argument&) {
                status = 2;
            }
        }
    }
    CGlobal::closeLogging();
    return status;
}
