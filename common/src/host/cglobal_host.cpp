/*
 * Answers questions about the host by running its command line tools and reading their output.
 * Most queries go through runTool, which gathers completion, exit code and output in a ToolRun;
 * toText decodes that output, and CHostOutputParser or a regular expression draws the answer from
 * it. A tool that fails usually gives the same result as a negative answer, while
 * getEsxiMaintenanceMode answers true. The package build comparison is remembered in two file-wide
 * flags until resetComponentVersionCache clears them.
 */
#include "cglobal.h"
#include "chostoutputparser.h"
#include "chostsettings.h"
#include "clogger.h"
#include "nuvconstants.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QRegExp>

namespace {
// Host queries normally answer in seconds; the bound only keeps a hung tool from
// holding the service for good.
const int kHostToolTimeoutMs = 300000;
const int kDmidecodeTimeoutMs = 300000;
const QEvent::Type kApplicationEventType = static_cast<QEvent::Type>(192);

// gComponentBuildNewer is an answer only while this is true. A comparison that could not be made
// leaves it false, so the next call asks again.
bool gComponentBuildChecked = false;
bool gComponentBuildNewer = false;

// The defaults describe a run that gave nothing. Check finished before relying on the exit code or
// the output.
struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs = kHostToolTimeoutMs)
{
    ToolRun run;
    QByteArray error;
    // The tool's error output is collected but not passed on; callers see standard output alone.
    run.finished =
        CGlobal::runProcessWithExitCode(QString(), program, arguments, run.output, error, run.exitCode, timeoutMs);
    return run;
}

// For log messages only. Arguments are joined without quoting, so the text need not work when
// pasted into a shell.
QString commandText(const QString& program, const QStringList& arguments)
{
    return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

// Text up to the first zero byte, in the local 8-bit encoding (UTF-8).
QString toText(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromLocal8Bit(zero < 0 ? bytes : bytes.left(zero));
}
} // namespace

bool CGlobal::isServiceMode()
{
    return gServiceMode;
}

bool CGlobal::isUpgradeInProgress()
{
    return false;
}

bool CGlobal::postApplicationEvent()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    // postEvent takes ownership of the event, which therefore has to come from new. It returns at
    // once, and the event is delivered later by the event loop.
    QCoreApplication::postEvent(app, new QEvent(kApplicationEventType));
    return true;
}

bool CGlobal::closeStandardFds()
{
    NUV_INFO(QStringLiteral("ZQTools: closeStandardFds\n"));
    return true;
}

void CGlobal::resetComponentVersionCache()
{
    gComponentBuildChecked = false;
    gComponentBuildNewer = false;
}

// Removes the first start marker and the last end marker, then trims. Returns false when no text
// is left.
bool CGlobal::stripMarkersInPlace(QString& text, const QString& startMarker, const QString& endMarker)
{
    int start = text.indexOf(startMarker);
    const int end = text.lastIndexOf(endMarker);
    // The end marker goes first, which leaves an earlier start position valid: "[a]" becomes "[a"
    // and then "a". If the start marker lies behind it, its position must move: in "]a[" it shifts
    // from 2 to 1 once "]" is gone.
    if (end >= 0) {
        text.remove(end, endMarker.size());
        if (start > end) {
            start = qMax(end, start - endMarker.size());
        }
    }
    if (start >= 0) {
        text.remove(start, startMarker.size());
    }
    text = text.trimmed();
    return !text.isEmpty();
}

QString CGlobal::stripMarkers(const QString& text, const QString& startMarker, const QString& endMarker)
{
    // Works on a copy, so the caller's text stays whole; an empty result is simply returned.
    QString copy = text;
    stripMarkersInPlace(copy, startMarker, endMarker);
    return copy;
}

void CGlobal::detectSupportedServer()
{
    // Cleared first, so a failed run or an invalid pattern leaves the server unsupported rather
    // than keeping an earlier answer.
    gServerSupported = false;
    const ToolRun run = runTool(QStringLiteral("lspci"), {QStringLiteral("-p")});
    if (!run.finished || run.exitCode != 0) {
        return;
    }
    const QRegExp supported(CHostSettings::supportedControllerPattern(), Qt::CaseInsensitive, QRegExp::RegExp2);
    if (!supported.isValid()) {
        return;
    }
    // Matched line by line, so a pattern cannot join parts of two devices. The first hit settles
    // the answer.
    for (const QString& line : toText(run.output).split(QLatin1Char('\n'))) {
        if (supported.indexIn(line) >= 0) {
            gServerSupported = true;
            return;
        }
    }
}

// The exit status is the whole answer: 0 means installed, and anything else counts as not
// installed.
bool CGlobal::isOmbrixVibInstalled()
{
    return runProgramStatus(QStringLiteral("esxcli"),
                            {QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("get"),
                             QStringLiteral("-n"), QStringLiteral("ombrix")},
                            true, kHostToolTimeoutMs) == 0;
}

bool CGlobal::detectEsxiVersion(QString& osName, QString& version)
{
    // Set before the tool runs, so osName is filled in even when the version cannot be found and
    // the result is false.
    osName = QStringLiteral("RIzere ESXi");
    const ToolRun run = runTool(QStringLiteral("rizere"), {QStringLiteral("-v")});
    return run.finished && CHostOutputParser::esxiVersion(toText(run.output), version);
}

bool CGlobal::getEsxiMaintenanceMode(const QString& directory)
{
    // The directory is made first because the tool's answer is written into it below.
    if (!QFileInfo(directory).isDir()) {
        NUV_INFO(QStringLiteral("Staging dir path %1 does not exist and creating it.").arg(directory));
        QDir base(directory);
        QString path = directory;
        makePath(base, path);
    }
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")};
    QByteArray output;
    QByteArray unused;
    // When the command cannot be run, the answer is the same as for maintenance mode being on, and
    // no log file is written.
    if (!runProcessCaptureOutputAndError(QString(), QStringLiteral("esxcli"), arguments, output, unused,
                                         kHostToolTimeoutMs)) {
        return true;
    }
    const QString text = toText(output);
    // The tool's answer stays beside the staging files for the administrator.
    writeTextFile(text + QLatin1Char('\n'), QDir(directory).filePath(QStringLiteral("nuvmaintenancemode.log")));
    NUV_INFO(QStringLiteral("Console log content for the command (%1) is : %2")
                 .arg(commandText(QStringLiteral("esxcli"), arguments), text));
    return CHostOutputParser::maintenanceModeOn(text);
}

bool CGlobal::getEsxiUptime(QDateTime& bootTime)
{
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"),
                                   QStringLiteral("get")};
    const QString command = commandText(QStringLiteral("esxcli"), arguments);
    NUV_INFO(QStringLiteral("Executing the command %1").arg(command));
    const ToolRun run = runTool(QStringLiteral("esxcli"), arguments);
    if (!run.finished || run.exitCode != 0) {
        NUV_ERROR(QStringLiteral("system call failed to execute %1 command").arg(command));
        return false;
    }
    const qint64 uptime = CHostOutputParser::uptimeMicroseconds(toText(run.output));
    // The uptime is in microseconds and addSecs wants seconds: 3600000000 becomes 3600, so the
    // boot time is one hour before now. Fractions of a second are dropped.
    bootTime = QDateTime::currentDateTime().addSecs(-(uptime / 1000000));
    // Less than one second is no usable uptime and gives false, although bootTime has been set by
    // then.
    return uptime >= 1000000;
}

bool CGlobal::isProcessListed(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    // The "=" after args leaves the column header out, so the output holds process lines only.
    const ToolRun run =
        runTool(QStringLiteral("ps"), {QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("args=")});
    if (!run.finished || run.exitCode != 0) {
        return false;
    }
    for (const QString& line : toText(run.output).split(QLatin1Char('\n'))) {
        if (CHostOutputParser::runsProgram(line, name)) {
            return true;
        }
    }
    return false;
}

bool CGlobal::isUpdateManagerServiceRunning()
{
    // Each name runs ps again until one is found, so a negative answer costs four runs.
    for (const char* name : {"zqxup_service_x86", "xup_service_x86", "zqxup_service_x64", "xup_service_x64"}) {
        if (isProcessListed(QLatin1String(name))) {
            return true;
        }
    }
    return false;
}

bool CGlobal::countServiceInstances(int& serviceInstances, int& commandInstances)
{
    // Both counts start from zero, so a false result leaves zeros and not the caller's old values.
    serviceInstances = 0;
    commandInstances = 0;
    // One line per process named "nuv", its arguments as the kernel keeps them.
    const ToolRun run =
        runTool(QStringLiteral("ps"), {QStringLiteral("-C"), QStringLiteral("nuv"), QStringLiteral("-ww"),
                                       QStringLiteral("-o"), QStringLiteral("args=")});
    // ps answers 1 when no process matched.
    if (!run.finished || (run.exitCode != 0 && run.exitCode != 1)) {
        return false;
    }
    for (const QString& line : toText(run.output).split(QLatin1Char('\n'))) {
        switch (CHostOutputParser::instanceKind(line)) {
        case CHostOutputParser::ServiceInstance:
            ++serviceInstances;
            break;
        case CHostOutputParser::CommandInstance:
            ++commandInstances;
            break;
        case CHostOutputParser::NotAnInstance:
            break;
        }
    }
    return true;
}

bool CGlobal::isServiceInstanceRunning()
{
    int services = 0;
    int commands = 0;
    // Command instances do not count. A failed ps also gives false, so false does not prove that
    // no service runs.
    return countServiceInstances(services, commands) && services > 0;
}

bool CGlobal::getFreeDiskSpace(const QString& path, quint64& bytes)
{
    // "-P" keeps each file system on one line and "-k" fixes the unit at 1024 bytes. "--" ends the
    // options, so a path that starts with a dash is still taken as a path.
    const ToolRun run =
        runTool(QStringLiteral("df"), {QStringLiteral("-P"), QStringLiteral("-k"), QStringLiteral("--"), path});
    quint64 blocks = 0;
    if (!run.finished || run.exitCode != 0 || !CHostOutputParser::dfAvailableBlocks(run.output, blocks)) {
        NUV_ERROR(QStringLiteral("Unable to read the free space of %1").arg(path));
        return false;
    }
    // 2048 available blocks give 2097152 bytes. On failure bytes keeps its old value.
    bytes = blocks * 1024;
    NUV_INFO(QStringLiteral("space available in bytes  is %1").arg(bytes));
    return true;
}

// Returns 0 when the generation was found and 1 otherwise, with generation left unchanged in that
// case.
int CGlobal::getServerGeneration(QString& generation)
{
    QByteArray output;
    if (!runProcessCaptureOutput(QString(), QStringLiteral("dmidecode"), {QStringLiteral("-t"), QStringLiteral("1")},
                                 output, kDmidecodeTimeoutMs)) {
        return 1;
    }
    QRegExp product{QLatin1String(NuvConstants::ProductNamePattern)};
    if (product.indexIn(toText(output)) < 0) {
        return 1;
    }
    // Searched only within the product name captured above, so similar text elsewhere in the
    // output cannot supply the generation.
    QRegExp label{QLatin1String(NuvConstants::GenerationPattern)};
    if (label.indexIn(product.cap(1)) < 0) {
        return 1;
    }
    generation = label.cap(1);
    return 0;
}

// Tells whether the package at packagePath has a higher build than the installed one. Once an
// answer is remembered, it is returned for other paths too; call resetComponentVersionCache before
// asking about a different package.
bool CGlobal::getInstalledComponentBuild(const QString& packagePath)
{
    if (gComponentBuildChecked) {
        return gComponentBuildNewer;
    }
    QString packageVersion;
    int availableBuild = 0;
    CHostOutputParser::packageVersion(packagePath, packageVersion, availableBuild);
    NUV_INFO(
        QStringLiteral("Component version is %1 and available Build is %2").arg(packageVersion).arg(availableBuild));

    const QStringList arguments = {QStringLiteral("-q"), QStringLiteral("--qf"),
                                   QStringLiteral("%{VERSION}\n%{RELEASE}\n"), QStringLiteral("nuv")};
    const ToolRun run = runTool(QStringLiteral("rpm"), arguments);
    QString installedVersion;
    int installedBuild = 0;
    if (!run.finished || run.exitCode != 0 || run.output.isEmpty()) {
        NUV_ERROR(QStringLiteral("Failed to run the command %1").arg(commandText(QStringLiteral("rpm"), arguments)));
    } else if (CHostOutputParser::installedVersion(run.output, installedVersion, installedBuild)) {
        NUV_INFO(QStringLiteral("Current Component version is %1 and current Build is %2")
                     .arg(installedVersion)
                     .arg(installedBuild));
        // The comparison needs both build numbers and the package's version; with one of them
        // lacking, nothing is remembered.
        if (availableBuild > 0 && installedBuild > 0 && !packageVersion.isEmpty()) {
            // A higher build counts only for a version that isCurrentVersion accepts. Available 12
            // against installed 10 gives true then, while 10 against 10 gives false.
            gComponentBuildNewer = availableBuild > installedBuild && isCurrentVersion(packageVersion);
            gComponentBuildChecked = true;
            return gComponentBuildNewer;
        }
    }
    NUV_INFO(QStringLiteral("Could not detect the component build numbers"));
    // Still false here, because the flag becomes true only together with gComponentBuildChecked,
    // which would have ended the call at the top.
    return gComponentBuildNewer;
}

bool CGlobal::isRpmVersion412OrLater()
{
    const ToolRun run = runTool(QStringLiteral("rpm"), {QStringLiteral("-q"), QStringLiteral("--qf"),
                                                        QStringLiteral("%{VERSION}"), QStringLiteral("rpm")});
    if (!run.finished || run.exitCode != 0 || run.output.isEmpty()) {
        return false;
    }
    const QStringList pieces = toText(run.output).split(QLatin1Char('.'));
    if (pieces.size() < 2) {
        return false;
    }
    // Compared as numbers, since as text "9" would sort after "12". A piece that is no number
    // becomes 0.
    const int major = pieces.at(0).toInt();
    const int minor = pieces.at(1).toInt();
    NUV_INFO(QStringLiteral("rpm major version: %1.").arg(major));
    NUV_INFO(QStringLiteral("rpm minor version: %1.").arg(minor));
    // "4.11.3" gives 4 and 11 and is refused, "4.12.0" passes, and so does "5.0" through the major
    // number alone.
    return major > 4 || (major == 4 && minor > 11);
}
