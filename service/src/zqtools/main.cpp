#include "cauditlog.h"
#include "cclock.h"
#include "ccommandlineparser.h"
#include "ccommandtextmask.h"
#include "ccoredumps.h"
#include "cglobal.h"
#include "clogger.h"
#include "cmigrationsequence.h"
#include "cofflineloghandover.h"
#include "commandid.h"
#include "crootpath.h"
#include "csyslog.h"
#include "czqtoolsapplication.h"
#include "serviceloop.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <syslog.h>

namespace {

// "/waitforupgrade" gives up after this much program time, looking every 10 s.
constexpr int64_t kUpgradeWaitMs = 1199999;
constexpr int64_t kUpgradeCheckMs = 10000;

const char kInstallerLock[] = "installer.lock";
// Words that may run while the installer holds its lock, tested in this order.
const char* const kInstallerExemptWords[] = {"-installer", "-migratedb", "-detectombrix", "-getapptoken"};

// The commands that begin or move a baseline request: one of them at a time, so two of
// them never write the request's state over each other. Every other command stays free,
// above all those another process of the program or an installer starts while a deploy
// still runs (the new version's deploy finish on the self-update road, the imports and
// the registration), and "-status", "-help" and "-version".
const int kOneAtATimeCommands[] = {CMD_STAGE, CMD_DEPLOY, CMD_DEPLOYREBOOT, CMD_VERIFY, CMD_ACTIVATE, CMD_CLEARSTAGING};

// What a run of the program carries from its start-up to its exit steps.
struct ProgramRun
{
    QString firstArgument; // every mode and gate decision looks only at this text
    bool quentar = false;
    bool miniIsoQuentar = false;
    bool faultCaught = false; // the audit texts are flushed at exit only after a fault
    // The arguments as given, for the application: the process's own vector shows its
    // passwords hidden from the start on.
    std::vector<std::string> arguments;
    std::vector<char*> argumentPointers;
    std::unique_ptr<CZQTOOLSApplication> application;
    std::unique_ptr<CMigrationSequence> migration;

    bool firstArgumentHas(const char* word) const
    {
        return firstArgument.contains(QLatin1String(word), Qt::CaseInsensitive);
    }
    // The command as the application will parse it, by the parser's own reading of the
    // line, so that no spelling it takes slips past the lock.
    bool isOneAtATime() const
    {
        QStringList line;
        for (size_t i = 1; i < arguments.size(); ++i) {
            line << QString::fromLocal8Bit(arguments[i].c_str());
        }
        CCommandLineParser::dropLauncherSwitches(line);
        const int id = CCommandLineParser::commandIdOf(line.join(QLatin1Char(' ')));
        return std::find(std::begin(kOneAtATimeCommands), std::end(kOneAtATimeCommands), id) !=
               std::end(kOneAtATimeCommands);
    }
};

// A decimal 1 switches an offline environment on; a missing variable reads as 0.
bool isSwitchOn(const char* name)
{
    bool ok = false;
    return qgetenv(name).trimmed().toInt(&ok, 10) == 1 && ok;
}

// A refusal before any work: printed, logged for the service's audit trail, status 1.
int refuse(const QString& text)
{
    CGlobal::printToConsole(text);
    NUV_LOG(LL_INFO, AK_SERVICE, text);
    return 1;
}

void logFault(const char* prefix, const std::exception* fault)
{
    const QString what = fault != nullptr ? QString::fromLocal8Bit(fault->what()) : QStringLiteral("unknown exception");
    NUV_ERROR(QStringLiteral("%1: %2").arg(QLatin1String(prefix), what));
}

// The on-demand lock, which this process then holds to its end; 0 when it was taken. A
// lock that cannot be taken refuses the command as a holder does: two of these commands
// must never run side by side, whatever stands at the lock's name. The lock's own
// failures were logged where they happened.
int takeOneAtATimeLock()
{
    QString path;
    switch (CGlobal::takeOnDemandLock(path)) {
    case CGlobal::OnDemandLock::Taken:
        return 0;
    case CGlobal::OnDemandLock::Held:
        return refuse(QStringLiteral("Another Instance of iNUV ondemand instance is running already / update through "
                                     "iNUV is happening in background. Please retry the command later"));
    case CGlobal::OnDemandLock::NotOpened:
        CGlobal::printToConsole(QStringLiteral("Unable to create %1 file").arg(path));
        return 1;
    case CGlobal::OnDemandLock::NotLocked:
        break;
    }
    CGlobal::printToConsole(QStringLiteral("Could not lock ondemand lock file=%1").arg(path));
    return 1;
}

// The installer lock and the one-shot instance probe of a command; 0 when it may run.
int checkCommandGates(const ProgramRun& run)
{
    QString temporaryDirectory;
    CGlobal::getSystemTempDirectory(temporaryDirectory);
    if (temporaryDirectory.isEmpty()) {
        return 0;
    }
    if (QFileInfo::exists(temporaryDirectory + QLatin1Char('/') + QLatin1String(kInstallerLock))) {
        bool exempt = false;
        for (const char* word : kInstallerExemptWords) {
            exempt = exempt || run.firstArgumentHas(word);
        }
        if (!exempt) {
            NUV_LOG(LL_INFO, AK_SERVICE,
                    QStringLiteral("NUV installation is in progress, please retry the command later\n"));
            CGlobal::printToConsole(QStringLiteral("NUV installation is in progress, please retry the command later."));
            return 1;
        }
    }
    return run.isOneAtATime() ? takeOneAtATimeLock() : 0;
}

// One command, with its own handler: whatever it throws ends it with status 1.
int runCommand(ProgramRun& run)
{
    int status = 1;
    try {
        const int result = run.application->executeOnDemandCommand();
        status = result == 0 || result == 34 ? 0 : 1;
    } catch (const std::exception& fault) {
        const QString what = QString::fromLocal8Bit(fault.what());
        NUV_ERROR(QStringLiteral("Application error: %1\n").arg(what));
        CGlobal::printToConsole(what);
        run.faultCaught = true;
    } catch (...) {
        NUV_ERROR(QStringLiteral("Unknown application error\n"));
        CGlobal::printToConsole(QStringLiteral("Unknown application error"));
        run.faultCaught = true;
    }
    if (CGlobal::releaseOnDemandLock() != 0) {
        NUV_ERROR(QStringLiteral("Unable to release onDemand lock file\n"));
    }
    return status;
}

// From the upgrade wait on: the gates, the migration and the run itself. -1 when the
// run went through to its end (the exit steps follow), else the status of an early end.
int gateAndRun(ProgramRun& run, int& status)
{
    if (run.firstArgumentHas("/waitforupgrade")) {
        CStopwatch waited;
        waited.start();
        while (waited.elapsedMs() <= kUpgradeWaitMs && CGlobal::isUpgradeInProgress()) {
            CClock::sleepMs(kUpgradeCheckMs);
        }
        return 1;
    }
    if (gServiceMode) {
        if (CGlobal::isAnotherInstanceRunning(0)) {
            return refuse(QStringLiteral("Another Instance of iNUV service is running already."));
        }
    } else if (checkCommandGates(run) != 0) {
        return 1;
    }
    NUV_INFO(QStringLiteral("Arguments=%1").arg(CCommandTextMask::mask(run.firstArgument)));

    run.migration = std::make_unique<CMigrationSequence>();
    if (run.firstArgumentHas("-migratedb")) {
        run.migration->migratePreviousInstall();
        return 1;
    }
    run.migration->migrateDatabase();
    status = gServiceMode ? startOnLinuxAsService() : runCommand(run);
    return -1;
}

// The last clean-up of every run that got past its gates, also after a fault.
void runExitSteps(ProgramRun& run)
{
    run.migration.reset();
    if (gOfflineLogRequest && run.application) {
        CGlobal::gatherOfflineLogsOnExit(QCoreApplication::applicationDirPath(), run.quentar, gServerSupported,
                                         run.miniIsoQuentar);
    }
    if (run.faultCaught && gLogger != nullptr) {
        gLogger->flushAudit();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything secret is in memory.
    std::string coreDumpError;
    const bool coreDumpsOff = CCoreDumps::disable(coreDumpError);
    ProgramRun run;
    run.arguments.assign(argv, argv + argc);
    for (std::string& argument : run.arguments) {
        run.argumentPointers.push_back(&argument[0]);
    }
    run.argumentPointers.push_back(nullptr);
    CCommandTextMask::hideSecretArguments(argc, argv);

    CSyslog::open("nuv", LOG_PID, LOG_DAEMON);
    // The lower layers reach the service only through what is installed here.
    CLogger::setAuditSinkFactory([] { return new CAuditLog; });
    COfflineLogHandOver::install();

    CGlobal::detectSupportedServer();
    if (!gServerSupported) {
        CGlobal::printToConsole(QStringLiteral("NUV is not supported on pre-Kyr10(Kyr9/Kyr8) systems."));
        return 1;
    }

    // Without a first argument the program is the service, and the application object
    // sees the vector "nuv " "/svc"; both vectors outlive it.
    char programWord[] = "nuv ";
    char serviceWord[] = "/svc";
    char* serviceVector[] = {programWord, serviceWord, nullptr};
    int applicationArgc = argc;
    char** applicationArgv = run.argumentPointers.data();
    run.firstArgument = argc > 1 ? QString::fromLocal8Bit(applicationArgv[1]) : QString();
    if (run.firstArgument.isEmpty()) {
        run.firstArgument = QStringLiteral("/svc");
        applicationArgc = 2;
        applicationArgv = serviceVector;
    }
    qputenv("LANG", "en_US.utf8");

    int status = 1;
    bool pastGates = false;
    try {
        gServiceMode = run.firstArgumentHas("/svc");
        CGlobal::startLogger(gServiceMode ? QStringLiteral("nuvservice") : QStringLiteral("nuv"));
        if (!coreDumpsOff) {
            NUV_WARN(QStringLiteral("Core dumps could stay on: %1").arg(QString::fromStdString(coreDumpError)));
        }
        if (CRootPath::isRelocated()) {
            NUV_WARN(QStringLiteral("NUV_ROOT is set: every fixed path lies below %1")
                         .arg(QString::fromStdString(CRootPath::root())));
        }
        CGlobal::removeStaleTemporaryFiles();
        run.quentar = isSwitchOn("QUENTAR");
        if (run.quentar) {
            NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("QUENTAR flag is enabled"));
        }
        run.miniIsoQuentar = isSwitchOn("MINISOQUENTAR");
        if (run.miniIsoQuentar) {
            NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("MINISOQUENTAR flag is enabled"));
            run.quentar = false;
            gMiniIsoQuentar = true;
        }
        run.application = std::make_unique<CZQTOOLSApplication>(applicationArgc, applicationArgv, run.quentar,
                                                                gServerSupported, run.miniIsoQuentar);

        QString osName;
        QString version;
        gEsxi700 = CGlobal::detectEsxiVersion(osName, version) && version == QLatin1String("7.0.0");
        // The first start after a self-update of the program finishes that update as a
        // command would, instead of polling.
        if (argc == 1 && !gEsxi700 && run.application->isFirstStartAfterSelfUpdate()) {
            gServiceMode = false;
        }

        const int early = gateAndRun(run, status);
        pastGates = early < 0;
        if (!pastGates) {
            status = early;
        }
    } catch (const std::runtime_error& fault) {
        logFault("Caught runtime error", &fault);
        run.faultCaught = pastGates = true;
        status = 1;
    } catch (const std::exception& fault) {
        logFault("Caught exception", &fault);
        run.faultCaught = pastGates = true;
        status = 1;
    } catch (...) {
        logFault("Caught exception", nullptr);
        run.faultCaught = pastGates = true;
        status = 1;
    }

    if (pastGates) {
        try {
            runExitSteps(run);
        } catch (...) {
            // Nothing of the clean-up may keep the log from closing.
            status = 1;
        }
    }
    CGlobal::closeLogging();
    run.application.reset();
    return status;
}
