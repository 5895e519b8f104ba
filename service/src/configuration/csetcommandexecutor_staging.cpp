// The staging-directory key: a new directory is prepared and takes over what was staged;
// the old one goes once the program page is written, but only when it is this program's
// (the default one, marked, or holding what a stage left).
#include "csetcommandexecutor.h"

#include "cglobal.h"
#include "cstagingownership.h"
#include "cstagingpathrule.h"
#include "namespacename.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// One directory, however it is named: by device and inode when both exist, else by path.
bool sameDirectory(const QString& first, const QString& second)
{
    struct stat a = {};
    struct stat b = {};
    if (::stat(QFile::encodeName(first).constData(), &a) == 0 &&
        ::stat(QFile::encodeName(second).constData(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    return QDir::cleanPath(first) == QDir::cleanPath(second);
}

// Where a path leads: its links resolved as far as it exists.
QString whereItLeads(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        return info.canonicalFilePath();
    }
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : parent + QLatin1Char('/') + info.fileName();
}

bool isInside(const QString& path, const QString& tree)
{
    return path == tree || path.startsWith(tree + QLatin1Char('/'));
}

bool hasVisibleEntries(const QString& directory)
{
    return !QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

bool CSetCommandExecutor::setStagingDirectory(const QString& oldDirectory, const QString& newDirectory,
                                              CHIntent& program, QString& text, bool& deleteOldStaging)
{
    const QString oldReached = CStagingPathRule::hostPath(oldDirectory);
    const QString reached = CStagingPathRule::hostPath(newDirectory);
    if (sameDirectory(oldReached, reached)) {
        output(QStringLiteral("Set StagingDirectory: %1\n").arg(CGlobal::printableText(newDirectory)), true, true,
               OK_INFO, AK_NONE);
        return true;
    }
    const QString request = state();
    const QString failed = QStringLiteral("Failed to set StagingDirectory: ");
    if (newDirectory.startsWith(QLatin1Char('\\'))) {
        text += failed + QStringLiteral("Target directory cannot be a UNC path\n");
        return false;
    }
    // The directory is emptied and deleted as root later on: never a system tree, nor
    // one that holds or lies in the current staging directory.
    // The value is typed or imported: a refusal names the key and why, never the value.
    QString refusal = CStagingPathRule::refusal(newDirectory, CStagingPathRule::Naming::NotTheValue);
    if (refusal.isEmpty()) {
        // Nothing is copied into, or through, another account's name in the system
        // temporary directory.
        refusal = CStagingOwnership::takenName(newDirectory, CStagingPathRule::Naming::NotTheValue);
    }
    if (refusal.isEmpty() && !oldDirectory.isEmpty()) {
        const QString target = whereItLeads(reached);
        const QString current = whereItLeads(oldReached);
        if (isInside(target, current) || isInside(current, target)) {
            refusal = QStringLiteral("the value lies inside or around the staging directory %1")
                          .arg(CGlobal::printableText(oldDirectory));
        }
    }
    if (!refusal.isEmpty()) {
        NUV_ERROR(QStringLiteral("The staging directory is not moved: STAGINGDIRECTORY is refused, %1").arg(refusal));
        text += failed + QStringLiteral("Target directory is not allowed\n");
        return false;
    }
    const QFileInfo found(reached);
    const bool created = !found.exists();
    // One level only: a missing parent is a mistyped path more often than a wish.
    if ((found.exists() && !found.isDir()) ||
        (created && (!QFileInfo(found.absolutePath()).isDir() || !CStagingPathRule::create(reached)))) {
        text += failed + QStringLiteral("Target directory could not be created\n");
        return false;
    }
    const bool typedIn = !m_importFlag && !m_selfUpdateFlag;
    if (!created && hasVisibleEntries(reached) && typedIn) {
        text += failed + QStringLiteral("Target directory is not empty\n");
        return false;
    }
    // Judged before anything is copied in: a directory taken over with somebody else's
    // files never becomes the program's by what the move brings along. A typed move may
    // take a directory of hidden files (a home directory), which stays the
    // administrator's: it is never emptied as the program's.
    const bool ours = created || CStagingOwnership::refusal(newDirectory, CStagingOwnership::Use::Empty).isEmpty();
    if (sameWord(request, "Staged") || sameWord(request, "Scheduled") || sameWord(request, "InstalledPendingReboot")) {
        // Only what a stage of the program put there moves: the old path comes from the
        // controller page, and a vault or a virtual machine's directory named there is
        // copied nowhere.
        const QString notOurs = CStagingOwnership::refusal(oldDirectory, CStagingOwnership::Use::Delete);
        if (!notOurs.isEmpty()) {
            NUV_ERROR(QStringLiteral("The staged components are not moved from %1: %2")
                          .arg(CGlobal::printableText(oldDirectory), CGlobal::printableText(notOurs)));
            text += failed + QStringLiteral("Copy operation Failed\n");
            return false;
        }
        const QStringList leftOut =
            ours ? QStringList{QLatin1String(CStagingOwnership::kMarker)} : CStagingOwnership::tokens(oldReached);
        if (!CGlobal::copyDirectoryWithRetry(whereItLeads(oldReached), reached, QStringList(), true, false, false,
                                             leftOut, 0)) {
            text += failed + QStringLiteral("Copy operation Failed\n");
            return false;
        }
        text += QStringLiteral("Staged components moved to %1\n").arg(CGlobal::printableText(newDirectory));
    }
    if (!program.setString(QStringLiteral("StagingDirectory"), newDirectory)) {
        text += QStringLiteral("Failed to set StagingDirectory\n");
        return false;
    }
    if (ours && !created) {
        (void)CStagingOwnership::mark(reached);
    }
    text += QStringLiteral("Set StagingDirectory: %1\n").arg(CGlobal::printableText(newDirectory));
    deleteOldStaging = true;
    return true;
}

void CSetCommandExecutor::removeOldStagingDirectory(const QString& oldDirectory)
{
    const QString reached = CStagingPathRule::hostPath(oldDirectory);
    if (!QFileInfo(reached).exists()) {
        return;
    }
    // A directory adopted with its content (by an import), or named while empty and never
    // marked (an unmounted volume's mount point), is the administrator's, not ours.
    const QString refusal = CStagingOwnership::refusal(oldDirectory, CStagingOwnership::Use::Delete);
    // The old path came from the controller page: shown, never sent raw to a terminal.
    const QString shown = CGlobal::printableText(oldDirectory);
    if (refusal.isEmpty() && CGlobal::removeDirectoryRecursively(reached)) {
        output(QStringLiteral("Previous staging directory %1 deleted").arg(shown), true, true, OK_INFO, AK_NONE);
        return;
    }
    if (!refusal.isEmpty()) {
        NUV_WARN(QStringLiteral("The previous staging directory %1 is kept: %2")
                     .arg(shown, CGlobal::printableText(refusal)));
    }
    output(QStringLiteral("Failed to remove previous staging directory %1").arg(shown), true, true, OK_ERROR, AK_NONE);
}
