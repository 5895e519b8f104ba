#include "cxuploggatherer.h"

#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"
#include "statuscode.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

const char kProgramDirectory[] = "/opt/nuv/bin";
const char kWorkDirectory[] = "/opt/nuv/tmp";

// The first archive name in the gatherer's output.
QString archiveNameIn(QByteArray output)
{
    const int nul = output.indexOf('\0');
    if (nul >= 0) {
        output.truncate(nul);
    }
    static const QRegularExpression pattern(
        QStringLiteral("(ZQXUP_Logs_.+zip|ZQXUP_Logs_.+tar.gz|XUP_NUV_Logs_.+zip|XUP_NUV_Logs_.+tar.gz)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The gatherer's archives of the operation into the logs directory, which is then cut
// back to the newest archives of every operation.
void moveIntoLogsDirectory(const QString& operation, const QString& gathererDirectory)
{
    const QString logs = CXupLogGatherer::logsDirectory();
    // The staging directory may be a link the administrator set up (onto a datastore); the
    // copy refuses a linked source, which on an image would name a host tree.
    const QString resolved = QFileInfo(gathererDirectory).canonicalFilePath();
    if (resolved.isEmpty() ||
        !CGlobal::copyDirectoryWithRetry(resolved, logs, {operation + QStringLiteral("_*XUP_NUV_Logs_*.tar.gz")}, false,
                                         false, true, QStringList(), 0)) {
        NUV_ERROR(QStringLiteral("Gatherlogs copy failed\n"));
    } else {
        NUV_INFO(QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(logs));
    }
    QFileInfoList archives = QDir(logs).entryInfoList(
        {QStringLiteral("*_*XUP_NUV_Logs_*.zip"), QStringLiteral("*_*XUP_NUV_Logs_*.tar.gz")}, QDir::Files, QDir::Time);
    while (archives.size() > CXupLogGatherer::kKeptArchives) {
        QFile::remove(archives.takeLast().absoluteFilePath());
    }
}

} // namespace

QString CXupLogGatherer::logsDirectory()
{
    return CRootPath::path(kWorkDirectory) + QStringLiteral("/logs");
}

QString CXupLogGatherer::programDirectory()
{
    return CRootPath::path(kProgramDirectory);
}

bool CXupLogGatherer::isDebrandedXup(const QString& directory)
{
    QStringList versions;
    return CGlobal::readXUPVersion(directory, versions) == SC_XUPDebrandedVersion;
}

QString CXupLogGatherer::debugLogDirectory(const QString& stagingDirectory)
{
    QString temp = gTempDir.path().isEmpty() ? QString() : gTempDir.canonicalPath();
    if (temp.isEmpty()) {
        NUV_INFO(QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog").arg(stagingDirectory));
        temp = stagingDirectory;
    }
    temp += QStringLiteral("/xup");
    NUV_INFO(QStringLiteral("Path for xup debug log directory: %1").arg(temp));
    return temp;
}

bool CXupLogGatherer::gatherlogs(const QString& operation, bool useStaged, bool move, const QString& stagingDirectory,
                                 QString& archivePath, bool ownLogs, bool debranded)
{
    const QString name = QLatin1String(kGathererName);
    const QFileInfo staged(stagingDirectory + QLatin1Char('/') + name);
    const QFileInfo own(programDirectory() + QLatin1Char('/') + name);
    NUV_INFO(QStringLiteral("file exists %1\n").arg(staged.exists() ? 1 : 0));
    NUV_INFO(QStringLiteral("app file exists %1").arg(own.exists() ? 1 : 0));
    QFileInfo gatherer;
    if (staged.exists() && useStaged) {
        gatherer = staged;
    } else if (!own.exists()) {
        NUV_WARN(QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    } else {
        gatherer = own;
    }
    const QString directory = gatherer.absolutePath();

    QStringList arguments;
    if (debranded) {
        arguments << QStringLiteral("--debuglogdir") << debugLogDirectory(stagingDirectory);
    }
    if (ownLogs) {
        arguments << QStringLiteral("-nuvlogs");
    }
    NUV_INFO(QStringLiteral("In gatherlogs(); programName=%1 argList=%2")
                 .arg(gatherer.absoluteFilePath(), arguments.join(QLatin1Char(' '))));

    QByteArray output;
    QByteArray error;
    int exitCode = 0;
    if (!CGlobal::runProcessWithExitCode(directory, gatherer.absoluteFilePath(), arguments, output, error, exitCode,
                                         kGatherTimeoutMs)) {
        NUV_WARN(QStringLiteral("Error while running gatherlogs process"));
        return false;
    }
    const QString archive = archiveNameIn(output);
    // Only an archive file that lies in the gatherer's directory is renamed and handed
    // on; a name with a path, "." or "..", or one that is not there, points elsewhere.
    if (archive.isEmpty() || archive.contains(QLatin1Char('/')) ||
        !QFileInfo(directory + QLatin1Char('/') + archive).isFile()) {
        NUV_WARN(QStringLiteral("Error while locating logs file \n"));
        return false;
    }
    const QString renamed = QStringLiteral("%1_%2").arg(operation, archive);
    if (QDir(directory).rename(archive, renamed)) {
        archivePath = directory + QLatin1Char('/') + renamed;
    } else {
        // The archive stays under the gatherer's name, and the path names it there.
        NUV_WARN(QStringLiteral("Unable to rename the logs file %1 to %2").arg(archive, renamed));
        archivePath = directory + QLatin1Char('/') + archive;
    }
    NUV_INFO(QStringLiteral("Logs file name: %1").arg(archivePath));
    if (move) {
        moveIntoLogsDirectory(operation, directory);
    }
    return true;
}
