#include "cstagingownership.h"

#include "catomicfile.h"
#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"
#include "nuvconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

const char CStagingOwnership::kMarker[] = ".nuvstaging";

namespace {

// What a stage of this program leaves in its staging directory: the update manager's
// input file, and its combined report in either naming.
const char* const kLeftByAStage[] = {"stageinputfile.txt", "XUP_Combined_Report*.xml", "ZQXUP_Combined_Report*.xml"};

const QDir::Filters kEverything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// One directory, however it is named: by device and inode.
bool sameDirectory(const QString& first, const QString& second)
{
    struct stat a = {};
    struct stat b = {};
    return ::stat(QFile::encodeName(first).constData(), &a) == 0 &&
           ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The staging directory a fresh installation uses.
bool isDefault(const QString& reached)
{
    QString temp;
    (void)CGlobal::getSystemTempDirectory(temp);
    const QString name = QLatin1String(NuvConstants::StagingDirectoryName);
    for (const QString& base : {CRootPath::path(QStringLiteral("/opt/nuv/tmp")), temp}) {
        if (sameDirectory(reached, QDir(base).filePath(name))) {
            return true;
        }
    }
    return false;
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

QString CStagingOwnership::refusal(const QString& reached)
{
    const QFileInfo info(reached);
    if (!info.isDir()) {
        return QStringLiteral("%1 is no directory").arg(reached);
    }
    const QString real = info.canonicalFilePath();
    if (isDefault(real) || !tokens(real).isEmpty() || QDir(real).entryList(kEverything).isEmpty()) {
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
