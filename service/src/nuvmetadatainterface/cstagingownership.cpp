#include "cstagingownership.h"

#include "catomicfile.h"
#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"
#include "cstagingpathrule.h"
#include "nuvconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

const char CStagingOwnership::kMarker[] = ".nuvstaging";

namespace {

// What a stage of this program leaves in its staging directory: the update manager's
// input file, and its combined report in either naming.
const char* const kLeftByAStage[] = {"stageinputfile.txt", "XUP_Combined_Report*.xml", "ZQXUP_Combined_Report*.xml"};

const char kWorkDirectory[] = "/opt/nuv/tmp";

const QDir::Filters kEverything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// The staging directory a fresh installation uses, as the setting itself names it. The
// work directory is root's alone; in the system temporary directory the name must also
// be a directory of the program's user, not a link or a directory somebody made first.
bool isDefault(const QString& setting)
{
    const QString named = QDir::cleanPath(CStagingPathRule::hostPath(setting));
    const QString name = QLatin1String(NuvConstants::StagingDirectoryName);
    QString temp;
    (void)CGlobal::getSystemTempDirectory(temp);
    const bool inWork = named == QDir::cleanPath(QDir(CRootPath::path(kWorkDirectory)).filePath(name));
    const bool inTemp = named == QDir::cleanPath(QDir(temp).filePath(name));
    struct stat found = {};
    if ((!inWork && !inTemp) || ::lstat(QFile::encodeName(named).constData(), &found) != 0 || !S_ISDIR(found.st_mode)) {
        return false;
    }
    return inWork || found.st_uid == ::geteuid();
}

// The first step of the path below the directory that is not the program's user's (a
// link counts by its own owner), with why; empty when every existing one is. A missing
// step ends the walk: what the program makes there is its own.
QString foreignStep(const QString& path, const QString& temp)
{
    if (temp.isEmpty() || !path.startsWith(temp + QLatin1Char('/'))) {
        return QString();
    }
    QString step = temp;
    for (const QString& part : path.mid(temp.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        step += QLatin1Char('/') + part;
        struct stat found = {};
        const QString shown = QString::fromStdString(CRootPath::strip(step.toStdString()));
        if (::lstat(QFile::encodeName(step).constData(), &found) != 0) {
            return errno == ENOENT || errno == ENOTDIR ? QString()
                                                       : QStringLiteral("%1 cannot be examined: %2")
                                                             .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (found.st_uid != ::geteuid()) {
            return QStringLiteral("%1 is %2 of another account (uid %3)")
                .arg(shown, S_ISLNK(found.st_mode) ? QStringLiteral("a link") : QStringLiteral("a directory"))
                .arg(found.st_uid);
        }
    }
    return QString();
}

// An empty directory of another account is that account's, whoever may write in it.
bool isOwnedByTheProgramsUser(const QString& directory)
{
    struct stat found = {};
    return ::stat(QFile::encodeName(directory).constData(), &found) == 0 && found.st_uid == ::geteuid();
}

} // namespace

QStringList CStagingOwnership::tokens(const QString& reached)
{
    QStringList patterns{QLatin1String(kMarker)};
    for (const char* name : kLeftByAStage) {
        patterns << QLatin1String(name);
    }
    // Regular files only: a link under such a name proves nothing.
    return QDir(reached).entryList(patterns, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
}

QString CStagingOwnership::takenName(const QString& setting, CStagingPathRule::Naming naming)
{
    QString temp;
    (void)CGlobal::getSystemTempDirectory(temp);
    temp = QDir::cleanPath(temp);
    const QString named = QDir::cleanPath(CStagingPathRule::hostPath(setting));
    QString why = foreignStep(named, temp);
    if (why.isEmpty()) {
        // A link of the program's user may lead there too.
        const QString real = QFileInfo(named).canonicalFilePath();
        why = foreignStep(real, QFileInfo(temp).canonicalFilePath());
    }
    if (why.isEmpty()) {
        return QString();
    }
    return naming == CStagingPathRule::Naming::ThePath
               ? QStringLiteral("not this program's: %1, in the system temporary directory where any account "
                                "may take a name first")
                     .arg(why)
               : QStringLiteral("the value names a link or a directory of another account in the system "
                                "temporary directory");
}

QString CStagingOwnership::refusal(const QString& setting, Use use, QString* reached)
{
    if (reached != nullptr) {
        reached->clear();
    }
    QString reason = CStagingPathRule::refusal(setting);
    if (reason.isEmpty()) {
        reason = takenName(setting);
    }
    if (!reason.isEmpty()) {
        return reason;
    }
    const QFileInfo info(CStagingPathRule::hostPath(setting));
    if (!info.exists()) {
        return QString();
    }
    if (!info.isDir()) {
        return QStringLiteral("%1 is no directory").arg(setting);
    }
    const QString real = info.canonicalFilePath();
    if (reached != nullptr) {
        *reached = real;
    }
    if (isDefault(setting) || !tokens(real).isEmpty() ||
        (use == Use::Empty && isOwnedByTheProgramsUser(real) && QDir(real).entryList(kEverything).isEmpty())) {
        return QString();
    }
    return QStringLiteral("not this program's (no %1 marker, stage input file or combined report)")
        .arg(QLatin1String(kMarker));
}

bool CStagingOwnership::mark(const QString& reached)
{
    std::string error;
    const QString marker = QDir(reached).filePath(QLatin1String(kMarker));
    if (CAtomicFile::write(QFile::encodeName(marker).toStdString(), std::string("nuv staging directory\n"), 0600,
                           error)) {
        return true;
    }
    NUV_WARN(QStringLiteral("Unable to mark %1 as this program's staging directory: %2")
                 .arg(reached, QString::fromStdString(error)));
    return false;
}
