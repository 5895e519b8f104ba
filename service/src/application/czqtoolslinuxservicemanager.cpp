/*
 * Answers the state of the nuv service and launches its start and stop. Each query works the state
 * out anew: first the script file, then the pid file and the process table, last the request
 * flags. Those flags live in the object that launched the request, so a pending state is seen only
 * by callers that query the same object. The host's name and version decide which script directory
 * is looked in; the launch does not depend on them.
 */
#include "czqtoolslinuxservicemanager.h"

#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"

#include <QFileInfo>
#include <QStringList>

namespace {
const char kScriptName[] = "nuvd.sh";
// Joined with the script name by "%1%2", without a separator, so both script directories need
// their closing slash.
const char kScriptDirectory[] = "/opt/nuv/bin/";
const char kSystemdScriptDirectory[] = "/usr/lib/systemd/scripts/";
// The daemon control runs where the service's own files are.
const char kControlDirectory[] = "/opt/nuv/bin/";
// The kernel's name of the service process: the program's file name.
const char kServiceProgram[] = "nuv";
const int kProcessQueryTimeoutMs = 10000;

// The leading integer of a version text ("7.0.3" gives 7), 0 when it has none.
int leadingInteger(const QString& text)
{
    int digits = 0;
    while (digits < text.size() && text.at(digits).isDigit()) {
        ++digits;
    }
    // With no leading digit, as in "v7", the empty text converts to 0; a number too large for int
    // gives 0 as well.
    return text.left(digits).toInt();
}
} // namespace

CZQToolsLinuxServiceManager::CZQToolsLinuxServiceManager(CRVXInterface* rvxInterface) : m_rvxInterface(rvxInterface) {}

CZQToolsLinuxServiceManager::~CZQToolsLinuxServiceManager() = default;

int CZQToolsLinuxServiceManager::queryState()
{
    const QString scriptPath = QStringLiteral("%1%2").arg(
        CRootPath::path(usesSystemd() ? kSystemdScriptDirectory : kScriptDirectory), QLatin1String(kScriptName));
    // Tested before the process, so without its script a service is NotRegistered even while its
    // process runs.
    if (!QFileInfo(scriptPath).isFile()) {
        return NotRegistered;
    }
    if (!isServiceProcessRunning()) {
        // Read only while no process is found: once the service runs, the answer becomes Running
        // although the flag stays set.
        if (m_startRequested) {
            NUV_INFO(QStringLiteral("NUV Start service request pending"));
            return StartPending;
        }
        return Stopped;
    }
    if (m_stopRequested) {
        NUV_INFO(QStringLiteral("NUV Stop service request pending"));
        return StopPending;
    }
    return Running;
}

int CZQToolsLinuxServiceManager::start()
{
    if (!launchDaemonControl(QStringLiteral("start"))) {
        NUV_INFO(QStringLiteral("Starting NUV service failed"));
        return 1;
    }
    // Set only after a successful launch, so a failed one never makes queryState answer
    // StartPending.
    m_startRequested = true;
    NUV_INFO(QStringLiteral("Starting NUV service Succeeded"));
    return 0;
}

int CZQToolsLinuxServiceManager::stop()
{
    if (!launchDaemonControl(QStringLiteral("stop"))) {
        NUV_INFO(QStringLiteral("Stopping NUV service failed \n"));
        return 1;
    }
    m_stopRequested = true;
    return 0;
}

int CZQToolsLinuxServiceManager::registerService()
{
    return 0;
}

int CZQToolsLinuxServiceManager::deregisterService()
{
    return 0;
}

bool CZQToolsLinuxServiceManager::usesSystemd()
{
    QString osName;
    QString version;
    CGlobal::detectEsxiVersion(osName, version);
    return isSystemdHost(osName, version);
}

bool CZQToolsLinuxServiceManager::isSystemdHost(const QString& osName, const QString& version)
{
    // Red Hat "7.0.3" gives 7 and passes the test above 6, while "6.9" gives 6 and fails; a
    // version without a leading number counts as 0, thus as too old. Ubuntu passes whatever its
    // version. Names must match whole, apart from case.
    const int major = leadingInteger(version);
    if (osName.compare(QLatin1String("Red Hat Linux"), Qt::CaseInsensitive) == 0) {
        return major > 6;
    }
    if (osName.compare(QLatin1String("SUSE Linux"), Qt::CaseInsensitive) == 0) {
        return major > 14;
    }
    return osName.compare(QLatin1String("Ubuntu"), Qt::CaseInsensitive) == 0;
}

bool CZQToolsLinuxServiceManager::launchDaemonControl(const QString& action)
{
    const QStringList arguments = {QStringLiteral("daemon"), QStringLiteral("control"), action, QStringLiteral("-s"),
                                   QStringLiteral("nuv")};
    qint64 pid = 0;
    return CGlobal::startDetachedProcess(CRootPath::path(kControlDirectory), QStringLiteral("esxcli"), arguments, pid);
}

bool CZQToolsLinuxServiceManager::isServiceProcessRunning()
{
    qint64 pid = 0;
    // Without a pid to read the service counts as not running, which leaves Stopped or
    // StartPending to queryState.
    if (!CGlobal::readLinuxServicePidFromFile(pid)) {
        return false;
    }
    const QString pidFile = CGlobal::linuxServicePidFilePath();
    if (!CGlobal::isProcessAlive(pid)) {
        NUV_INFO(QStringLiteral("The service pid file %1 names no live process (%2)").arg(pidFile).arg(pid));
        return false;
    }
    // A reused process id can belong to anything; the process table tells whether it is
    // this program and not a zombie.
    QByteArray output;
    QByteArray error;
    int exitCode = 0;
    // The evaluation below counts on a bare state and command name, such as "Ssl nuv", with the
    // headings left empty.
    const QStringList arguments = {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-o"),
                                   QStringLiteral("stat=,comm=")};
    if (!CGlobal::runProcessWithExitCode(QString(), QStringLiteral("ps"), arguments, output, error, exitCode,
                                         kProcessQueryTimeoutMs)) {
        // Without a process table the live process is taken at its word: calling a running
        // service stopped could have a second one started.
        NUV_INFO(QStringLiteral("The process list could not be read; process %1 of %2 counts as the service")
                     .arg(pid)
                     .arg(pidFile));
        return true;
    }
    // simplified() drops the line end and column padding, so exactly two fields remain for "Ssl
    // nuv". Empty output gives one empty field and fails the size test, which also guards the
    // at(1) access.
    const QStringList fields = QString::fromLocal8Bit(output).simplified().split(QLatin1Char(' '));
    const bool isService = exitCode == 0 && fields.size() == 2 && !fields.at(0).startsWith(QLatin1Char('Z')) &&
                           fields.at(1) == QLatin1String(kServiceProgram);
    if (!isService) {
        NUV_INFO(QStringLiteral("The service pid file %1 names process %2, which is not a running %3")
                     .arg(pidFile)
                     .arg(pid)
                     .arg(QLatin1String(kServiceProgram)));
    }
    return isService;
}
