// The installer's operations for RPM and DEB based hosts. No flow of the ESXi build
// calls them; they keep the class whole for the hosts that package components so.
#include "cinstall.h"

#include "cchildprocess.h"
#include "cconsolelogcommand.h"
#include "cglobal.h"
#include "cinstall_p.h"
#include "clogger.h"
#include "crootpath.h"
#include "installcommands.h"
#include "updateresultword.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamReader>

using namespace InstallCommands;

namespace {
// Given to startAndWait and again to waitForEnd, so the start and the run of the listing tool each
// get this limit.
const qint64 kListTimeoutMs = 30000;
const char kDebianRelease[] = "/etc/debian_version";

QString word(const char* text)
{
    return QString::fromLatin1(text);
}

// The text after the ":" of the first line holding the key, trimmed.
QString fieldValue(const QString& text, const QString& key)
{
    // The key may stand anywhere in the line, in exact case, and the first such line ends the
    // search.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.contains(key)) {
            // Everything after the first colon is kept, so "Name : a:b" gives "a:b". A line with
            // the key but no colon gives an empty string, which the caller then refuses as a name.
            return line.section(QLatin1Char(':'), 1).trimmed();
        }
    }
    return QString();
}

// Whether the package's own data directory says it needs a reboot. The package's name
// query runs with its output in a log beside the package, which is read and removed.
bool packageAsksForReboot(const QString& packagePath, const QString& program, const QString& option, const char* ending,
                          CConsoleLogCommand::LogMode mode, const QString& key, bool logName)
{
    if (packagePath.isEmpty()) {
        return false;
    }
    // Made absolute so that a file name starting with "-" does not reach the query tool as an
    // option.
    const QString package = QFileInfo(packagePath).absoluteFilePath();
    // "/tmp/a.rpm" is queried into "/tmp/a.log". The ending is matched in exact case; a path
    // without it keeps its whole name and gets ".log" added.
    const QString log = QString(package).remove(QLatin1String(ending)) + QStringLiteral(".log");
    CConsoleLogCommand query(program);
    query.words(option).value(package).consoleLog(log, mode);
    if (query.run() != 0) {
        NUV_INFO(QStringLiteral("%1 %2 command execution failed").arg(program, option));
        return false;
    }
    QString text;
    if (!CGlobal::readTextFile(text, log)) {
        NUV_INFO(QStringLiteral("read from file [%1] failed").arg(log));
        return false;
    }
    CGlobal::removeFile(log);
    const QString name = fieldValue(text, key);
    if (logName) {
        NUV_INFO(QStringLiteral("Package name is %1").arg(name));
    }
    // The name is read out of the package and becomes part of a path below, so an empty name or
    // one with a "/" ends here as "no reboot".
    if (!InstallDetail::isPlainName(name)) {
        return false;
    }
    QString value;
    // The result can be ignored: on failure the value stays empty, which never equals "yes". "Yes"
    // and "YES" count as well.
    CInstall::readRebootRequired(CRootPath::path(kPackageDataDirectory) + name, value);
    return value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

// The entry point among the listed paths: each belongs to the longest of the endings it
// has (a later path replacing an earlier one), and the endings are preferred in order.
bool chooseEntryPoint(const QStringList& paths, QString& entryName, QString& entryPath, bool logFound)
{
    static const char* const kEndings[] = {"setup", ".setup", "zqsetup", ".zqsetup"};
    QString byEnding[4];
    for (const QString& listed : paths) {
        const QString path = listed.trimmed();
        int best = -1;
        for (int i = 0; i < 4; ++i) {
            // "/opt/x/.zqsetup" ends in "setup", "zqsetup" and ".zqsetup"; the longest, index 3,
            // takes it, so a path is filed under one ending only.
            if (path.endsWith(QLatin1String(kEndings[i])) &&
                (best < 0 || qstrlen(kEndings[i]) > qstrlen(kEndings[best]))) {
                best = i;
            }
        }
        if (best >= 0) {
            byEnding[best] = path;
            if (logFound) {
                NUV_ERROR(QStringLiteral("setupPresent %1 and location is %2").arg(word(kEndings[best]), path));
            }
        }
    }
    // Array order decides here, not length: a package with both "/opt/x/zqsetup" and
    // "/opt/x/setup" yields "setup". The outputs are written only on a find and otherwise keep the
    // caller's values.
    for (int i = 0; i < 4; ++i) {
        if (!byEnding[i].isEmpty()) {
            entryName = word(kEndings[i]);
            entryPath = byEnding[i];
            return true;
        }
    }
    return false;
}

// Lists the package's files with the tool (30000 ms); false, logged, when that fails.
bool listPackage(const QString& program, const QString& option, const QString& package, const QString& kind,
                 QByteArray& listing)
{
    // Serves the log message only. The process gets the program and its arguments as separate
    // items, so a path with spaces needs no quoting.
    const QString command = QStringLiteral("%1 %2 %3").arg(program, option, package);
    CChildProcess child;
    // With the null device as input the tool meets an end of file instead of waiting for an
    // answer; its error output is dropped so that it cannot mix with the listing.
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    if (!child.startAndWait(program, {option, QFileInfo(package).absoluteFilePath()}, kListTimeoutMs,
                            QIODevice::ReadOnly) ||
        !child.waitForEnd(kListTimeoutMs)) {
        NUV_ERROR(
            QStringLiteral("Firmware %1's zqsetup determination has failed for the package %2").arg(kind, package));
        return false;
    }
    if (!child.exitedNormally()) {
        NUV_ERROR(QStringLiteral("%1 failed ").arg(command));
        return false;
    }
    listing = child.readAllStandardOutput();
    return true;
}
} // namespace

// Streams component.xml while keeping a stack of the open element names, and takes the "value"
// attribute of the first reboot_required directly inside installation inside product_version. The
// caller must pass an empty string: the loop runs only while it is empty, so a filled one would be
// returned as if it had been read.
bool CInstall::readRebootRequired(const QString& directory, QString& value)
{
    QFile file(QDir(directory).filePath(QStringLiteral("component.xml")));
    if (!file.open(QIODevice::ReadOnly)) {
        NUV_ERROR(QStringLiteral("Failed to open component.xml file"));
        return false;
    }
    QXmlStreamReader xml(&file);
    QStringList open;
    const QStringList wanted = {QStringLiteral("product_version"), QStringLiteral("installation"),
                                QStringLiteral("reboot_required")};
    // Malformed XML also ends the loop, because the reader reports atEnd after an error; the value
    // is then still empty and the method fails below.
    while (!xml.atEnd() && value.isEmpty()) {
        xml.readNext();
        if (xml.isStartElement()) {
            open << xml.name().toString();
            // Only the three innermost names are compared, so product_version may sit at any
            // depth. An empty attribute leaves the value empty and the search goes on to the next
            // match.
            if (open.size() >= 3 && open.mid(open.size() - 3) == wanted) {
                value = xml.attributes().value(QStringLiteral("value")).toString();
            }
        } else if (xml.isEndElement() && !open.isEmpty()) {
            // Each end tag takes its own name off the stack; without this, closed siblings would
            // stay between parent and child and the path would no longer match.
            open.removeLast();
        }
    }
    if (value.isEmpty()) {
        NUV_ERROR(QStringLiteral("reboot value is empty in component.xml"));
        return false;
    }
    NUV_INFO(QStringLiteral("reboot value is not empty in component.xml"));
    return true;
}

// The package query prints a "Name" line, which supplies the directory to look in; Replace starts
// the log afresh.
bool CInstall::isRpmRebootRequired(const QString& packagePath)
{
    return packageAsksForReboot(packagePath, QStringLiteral("rpm"), QStringLiteral("-qpi"), ".rpm",
                                CConsoleLogCommand::Replace, QStringLiteral("Name"), false);
}

bool CInstall::isDebRebootRequired(const QString& packagePath)
{
    return packageAsksForReboot(packagePath, QStringLiteral("dpkg"), QStringLiteral("--info"), ".deb",
                                CConsoleLogCommand::Append, QStringLiteral("Package"), true);
}

// Exit codes 0, 1 and 2 pass through unchanged as code; any other value becomes -1 with the
// failure word.
QString CInstall::resultFromExitCode(int exitCode, int& code)
{
    switch (exitCode) {
    case 0:
        code = 0;
        return word(UpdateResultWord::kSuccess);
    case 1:
        code = 1;
        return word(UpdateResultWord::kSystemResetRequired);
    case 2:
        code = 2;
        return word(UpdateResultWord::kAlreadyUpToDate);
    default:
        code = -1;
        return word(UpdateResultWord::kUpdateFailed);
    }
}

// Differs from resultFromExitCode in two places: 1 is a failure here, and 2 means a reset is
// required and is reported as code 1. interpretInstallExit passes 2 itself to express a successful
// install that needs a reboot.
QString CInstall::resultFromRpmExitCode(int exitCode, int& code)
{
    switch (exitCode) {
    case 0:
        code = 0;
        return word(UpdateResultWord::kSuccess);
    case 2:
        code = 1;
        return word(UpdateResultWord::kSystemResetRequired);
    default:
        code = -1;
        return word(UpdateResultWord::kUpdateFailed);
    }
}

// Turns a finished process into a result word and code. The code is set on every path, but
// rebootRequired is only ever raised, never cleared, so the caller must initialise it.
QString CInstall::interpretInstallExit(const QProcess& process, int& code, bool& rebootRequired, bool rpm,
                                       const QString& packagePath)
{
    // Checked first because the exit code of a crashed process carries no meaning for the tables
    // below.
    if (process.exitStatus() == QProcess::CrashExit || process.exitCode() == -1) {
        code = -1;
        return word(UpdateResultWord::kUpdateFailed);
    }
    const int exitCode = process.exitCode();
    if (!rpm) {
        if (exitCode == 3 || exitCode == 7) {
            rebootRequired = true;
        }
        return resultFromExitCode(exitCode, code);
    }
    if (exitCode == 1) {
        rebootRequired = true;
    }
    bool rebootNeeded = false;
    const QString marker = CRootPath::path(kRpmRebootMarker);
    // The sources are asked in order and the first that applies decides: the marker file, then the
    // DEB query on a host with the Debian release file, then the RPM query.
    if (QFileInfo::exists(marker)) {
        rebootNeeded = true;
        // Removed once seen, so that it does not count again for the next package.
        CGlobal::removeFile(marker);
    } else if (QFileInfo::exists(CRootPath::path(kDebianRelease))) {
        rebootNeeded = isDebRebootRequired(packagePath);
    } else {
        rebootNeeded = isRpmRebootRequired(packagePath);
    }
    // Exit code 0 with a reboot needed becomes 2 and so code 1; exit code 4 stays 4 and gives -1,
    // whatever the marker or the package said.
    return resultFromRpmExitCode(exitCode == 0 && rebootNeeded ? 2 : exitCode, code);
}

// Returns 0 with both outputs set, or 1 when the listing fails or holds no entry point. The query
// prints one path per line, so splitting at line feeds is enough.
int CInstall::findRpmEntryPoint(const QString& package, QString& entryName, QString& entryPath)
{
    QByteArray listing;
    if (!listPackage(QStringLiteral("rpm"), QStringLiteral("-qlp"), package, QStringLiteral("RPM"), listing)) {
        return 1;
    }
    if (!chooseEntryPoint(QString::fromUtf8(listing).split(QLatin1Char('\n')), entryName, entryPath, false)) {
        NUV_ERROR(QStringLiteral("Firmware RPM's entry point is missing in the package %1.").arg(package));
        return 1;
    }
    return 0;
}

int CInstall::findDebEntryPoint(const QString& package, QString& entryName, QString& entryPath)
{
    NUV_ERROR(QStringLiteral("debCommand: dpkg-deb --contents %1").arg(package));
    QByteArray listing;
    if (!listPackage(QStringLiteral("dpkg-deb"), QStringLiteral("--contents"), package, QStringLiteral("DEB"),
                     listing)) {
        return 1;
    }
    QStringList paths;
    for (const QString& line : QString::fromUtf8(listing).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // A contents line has six fields: mode, owner and group, size, date, time and path.
        // Shorter lines, such as the empty one after the last line feed, are skipped.
        if (fields.size() > 5) {
            paths << fields.last();
        }
    }
    if (!chooseEntryPoint(paths, entryName, entryPath, true)) {
        NUV_ERROR(QStringLiteral("Firmware DEB's entry point is missing in the package %1.").arg(package));
        return 1;
    }
    NUV_ERROR(QStringLiteral("entryPointName %1 and entryPointLocation is %2").arg(entryName, entryPath));
    return 0;
}
