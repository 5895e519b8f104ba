/*
 * Keeps the text logs of an installation. A banner and, for an RPM, a source header are appended
 * to one shared component log before an installer writes to it; afterwards the part behind the
 * last banner is read back, cleaned of control characters and can be stored as a log named after
 * the component. The banner ties the steps together: it marks where the newest run begins in a
 * file that keeps growing.
 */
#include "cinstall.h"

#include "cglobal.h"
#include "cinstall_p.h"
#include "clogger.h"
#include "crootpath.h"
#include "installcommands.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

using namespace InstallCommands;

namespace {
// Everything but backspace, tab, line feed, vertical tab and carriage return.
bool isDroppedControl(ushort c)
{
    return c <= 7 || c == 12 || (c >= 14 && c <= 31) || c == 127;
}
} // namespace

// Returns 0 when the log is ready and 1 otherwise. A directory that could not be made already
// fixes the answer at 1, but the open is still tried.
int CInstall::openComponentLog(const QString& fileName)
{
    int answer = 0;
    const QString path = CRootPath::path(kComponentLog);
    const QString directory = QFileInfo(path).absolutePath();
    if (!QFileInfo(directory).isDir()) {
        QDir base(directory);
        QString target = directory;
        if (CGlobal::makePath(base, target)) {
            NUV_INFO(QStringLiteral("Directory %1 created successfully.").arg(directory));
        } else {
            NUV_ERROR(QStringLiteral("Unable to create directory path %1.").arg(directory));
            answer = 1;
        }
    }
    QFile log(path);
    // Append keeps the output of earlier runs; readInstallOutput later finds the newest by its
    // banner.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        NUV_ERROR(QStringLiteral("Unable to open/create file %1.").arg(path));
        return 1;
    }
    QString text = QLatin1String(kInstallationLogBanner);
    if (fileName.endsWith(QLatin1String(".rpm"), Qt::CaseInsensitive)) {
        text += QStringLiteral("\n\nSource:   %1\nLog Date: %2\n\n")
                    .arg(fileName, QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    }
    // The flush brings a failed write to light here, where it can still change the answer, instead
    // of at the implicit close.
    if (log.write(text.toUtf8()) < 0 || !log.flush()) {
        NUV_ERROR(QStringLiteral("Unable to open/create file %1.").arg(path));
        answer = 1;
    }
    return answer;
}

// Gives the newest run's text, or the fixed missing-log text when the file cannot be opened; in
// that case no return code is added.
QString CInstall::readInstallOutput(int returnCode, bool withReturnCode)
{
    QString text = QLatin1String(kMissingLogText);
    QFile log(CRootPath::path(kComponentLog));
    // Read as it is: text mode would drop the carriage returns an installer wrote.
    if (log.open(QIODevice::ReadOnly)) {
        text = QString::fromUtf8(log.readAll());
        if (withReturnCode) {
            text += QStringLiteral("Return Code:\t%1\n").arg(returnCode);
        }
        const QString banner = QLatin1String(kInstallationLogBanner);
        const int last = text.lastIndexOf(banner);
        // With the banner as B, "B old B new" becomes "B new". A log without a banner is kept
        // whole and gets one in front, so a text that was read starts with the banner either way.
        text = banner + (last < 0 ? text : text.mid(last + banner.size()));
    }
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (!isDroppedControl(c.unicode())) {
            clean += c;
        }
    }
    return clean;
}

// Stores the text under the component's name, "comp.zip" giving "comp.log". The first ".zip" in
// exact case cuts the name, and a name without it just gets ".log" added.
int CInstall::writeComponentLog(const QString& fileName, const QString& text)
{
    const int zip = fileName.indexOf(QLatin1String(".zip"));
    const QString name = (zip < 0 ? fileName : fileName.left(zip)) + QStringLiteral(".log");
    const QString work = workDirectory();
    // The name comes from the controller's item: it must stay one entry of the directory.
    if (!InstallDetail::isPlainName(fileName) || !InstallDetail::isPlainName(name)) {
        NUV_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(name));
        return 1;
    }
    QString directory = QDir(work).filePath(QLatin1String(kComponentLogDirectory));
    if (!QFileInfo(directory).isDir()) {
        QDir base(work);
        QString sub = QLatin1String(kComponentLogDirectory);
        if (!CGlobal::makePath(base, sub)) {
            // Without the subdirectory the log goes straight into the work directory, so a failed
            // makePath does not lose it.
            directory = work;
        }
    }
    const QString path = QDir(directory).filePath(name);
    QFile log(path);
    // A second write for the same component replaces the first log.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        NUV_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    if (log.write(text.toUtf8()) < 0) {
        NUV_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    return 0;
}
