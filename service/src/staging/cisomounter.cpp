/*
 * Puts an image on the host's file system by comparing the mount table before and after a virtual
 * media insertion. mountIso records the mount points and optical drives, inserts through the
 * adapter and looks at the entries that are new; when none of them is accepted, mountVirtualDrive
 * looks for a drive that appeared since and mounts it itself. The list from before the insertion
 * is a member because the wait's predicate reads it too, and a flag set by the own mount tells
 * dismountIso to unmount first. takeAwayLeftover belongs before mountIso, since it clears what
 * would distort the comparison. The USB functions need no object.
 */
#include "cisomounter.h"

#include "cclock.h"
#include "ceventwait.h"
#include "cglobal.h"
#include "clogger.h"
#include "crvxadapter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegExp>

#include <algorithm>

namespace {

// The host needs a while to notice an inserted image and mount it by itself: the waits
// for a mount end once it is listed, at the latest after these.
const int kInsertWaitMs = 15000;
const int kMountWaitMs = 5000;
// Limit for one run of "mount". Inside a wait the time left is smaller and takes its place.
const int kMountTableTimeoutMs = 300000;
// How often a wait for a mount reads the mount table.
const int kMountPollMs = 500;
// The one answer of the insertion that mountIso hands on as it is; every other failure there
// becomes 1.
const int kBusy = 29;

// The mount table's third field, the mount point: "<device> on <mount point> type ...".
// Fields are split at single blanks, so a mount point with a blank is cut there.
QString mountPointOf(const QString& line)
{
    // "/dev/sr1 on /media/cd type iso9660" gives "/media/cd". A line with fewer than three fields
    // gives an empty string, which the callers skip.
    const QStringList fields = line.split(QLatin1Char(' '));
    return fields.size() < 3 ? QString() : fields.at(2);
}

// For these two media types mountIso accepts a new mount point without looking for a package tree
// on it. Letter case does not matter, so "floppy" counts as well.
bool isRemovableMedia(const QString& mediaType)
{
    return mediaType.compare(QLatin1String("Floppy"), Qt::CaseInsensitive) == 0 ||
           mediaType.compare(QLatin1String("USBStick"), Qt::CaseInsensitive) == 0;
}

bool sameDirectory(const QString& listed, const QString& expected)
{
    // Equal texts need no look at the file system; only differing ones are resolved below, for a
    // table that lists the mount point with its links followed.
    if (listed == expected) {
        return true;
    }
    const QString canonical = QFileInfo(expected).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. Without the first test two
    // missing directories would count as the same one.
    return !canonical.isEmpty() && QFileInfo(listed).canonicalFilePath() == canonical;
}

} // namespace

CIsoMounter::CIsoMounter(CRVXAdapter* adapter) : rvxAdapter(adapter) {}

CIsoMounter::~CIsoMounter() = default;

// Appends to lines without clearing them, and leaves them alone on failure. A nonzero exit status
// of "mount" is a failure only with requireSuccess; otherwise whatever was printed is used.
bool CIsoMounter::readMountTable(QStringList& lines, bool requireSuccess, int limitMs)
{
    QByteArray output;
    QByteArray error;
    int exitCode = -1;
    // Standard output only: a warning on standard error is no line of the table.
    if (!CGlobal::runProcessWithExitCode(QString(), QStringLiteral("mount"), QStringList(), output, error, exitCode,
                                         limitMs) ||
        (requireSuccess && exitCode != 0)) {
        return false;
    }
    // The text ends at the first zero byte, if there is one; indexOf answers -1 otherwise and the
    // whole output is taken.
    const int end = output.indexOf('\0');
    const QString text = QString::fromLatin1(end < 0 ? output : output.left(end));
    // Splitting at either character turns "\r\n" into an extra empty piece, which the test below
    // drops.
    for (const QString& line : text.split(QRegExp(QStringLiteral("[\r\n]")))) {
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    return true;
}

void CIsoMounter::listMountPoints(int& count, QStringList& mountPoints)
{
    // Only the count starts anew; the list keeps what it held, so clearing it is the caller's job.
    // After a failed read the count is 0, just as for a table without mount points.
    count = 0;
    QStringList lines;
    if (!readMountTable(lines, false, kMountTableTimeoutMs)) {
        NUV_INFO(QStringLiteral("Failed to execute mount command"));
        return;
    }
    for (const QString& line : lines) {
        const QString mountPoint = mountPointOf(line);
        if (mountPoint.isEmpty()) {
            continue;
        }
        NUV_INFO(QStringLiteral("Inserting mountPath=%1").arg(CGlobal::printableText(mountPoint)));
        mountPoints.append(mountPoint);
        ++count;
    }
}

// Same reading as listMountPoints, but silent because a wait repeats it about twice a second. A
// failed read and an empty table both answer an empty list.
QStringList CIsoMounter::quietMountPoints(int limitMs)
{
    QStringList lines;
    QStringList mountPoints;
    if (readMountTable(lines, false, limitMs)) {
        for (const QString& line : lines) {
            const QString mountPoint = mountPointOf(line);
            if (!mountPoint.isEmpty()) {
                mountPoints.append(mountPoint);
            }
        }
    }
    return mountPoints;
}

// Gives no result on purpose of its signature: whether the mount came or the time ran out, the
// callers that need to know read the table again.
void CIsoMounter::waitUntilListed(int boundMs, const std::function<bool(const QStringList&)>& listed)
{
    CStopwatch waited;
    waited.start();
    for (;;) {
        const qint64 left = boundMs - waited.elapsedMs();
        // The time left also limits the run of "mount", so a hanging command cannot stretch the
        // wait far beyond its bound.
        if (left <= 0 || listed(quietMountPoints(static_cast<int>(qMin<qint64>(left, kMountTableTimeoutMs))))) {
            return;
        }
        // Measured again because the read took time itself. With 200 ms left the pause is 200 ms
        // and not the usual 500, and the loop then ends without another read.
        const qint64 rest = boundMs - waited.elapsedMs();
        if (rest <= 0) {
            return;
        }
        CEventWait::sleepMs(static_cast<int>(qMin<qint64>(rest, kMountPollMs)));
    }
}

// Has to accept the same mounts as mountIso does after the wait. If it were looser, the wait would
// end too early; if stricter, a good mount would cost the full time.
bool CIsoMounter::hasNewImageMount(const QStringList& mountPoints, const QString& mediaType) const
{
    // The table must have grown, as in mountIso: with 12 entries before and 12 now, a new name
    // among them is not enough.
    if (mountPoints.size() <= driveCountBeforeMount) {
        return false;
    }
    for (const QString& mountPoint : mountPoints) {
        if (!drivesBeforeMount.contains(mountPoint) && (isRemovableMedia(mediaType) || holdsPackageTree(mountPoint))) {
            return true;
        }
    }
    return false;
}

bool CIsoMounter::holdsPackageTree(const QString& mountPoint)
{
    // isDir follows links, so a link to a directory counts as the tree.
    return QFileInfo(mountPoint + QStringLiteral("/packages")).isDir() ||
           QFileInfo(mountPoint + QStringLiteral("/zq/swpackages")).isDir();
}

// Called only after a successful insertion, which implies an adapter, hence no null test. The
// eject's own answer is dropped so that the caller learns the first failure.
int CIsoMounter::ejectAndAnswer(int result, const QString& mediaType)
{
    // The image stays inserted otherwise, and the next insertion finds the media busy.
    (void)rvxAdapter->ejectVirtualMedia(mediaType);
    return result;
}

int CIsoMounter::mountIso(const QString& imageUrl, QStringList& mountPoints, const QString& mediaType)
{
    // A retry on the same object must start from empty lists: listMountPoints appends, and entries
    // of the last attempt would pass for mounts that were there before.
    driveCountBeforeMount = 0;
    driveCountAfterMount = 0;
    drivesBeforeMount.clear();
    drivesAfterMount.clear();
    mountPoints.clear();

    int count = 0;
    listMountPoints(count, drivesBeforeMount);
    driveCountBeforeMount = count;
    NUV_INFO(QStringLiteral("driveCountBeforeMount=%1").arg(driveCountBeforeMount));
    // Taken before the insertion, so that mountVirtualDrive can subtract these drives and keep the
    // ones that appeared.
    QStringList drivesBefore;
    CGlobal::listCdromDrives(drivesBefore);

    QString etag;
    // A missing adapter is treated like a failed insertion and ends in answer 1. Neither failure
    // branch below ejects, because the duty to eject starts with a successful insertion.
    const int inserted = rvxAdapter == nullptr ? 1 : rvxAdapter->insertVirtualMedia(imageUrl, mediaType, etag);
    if (inserted == kBusy) {
        NUV_ERROR(QStringLiteral("Ombrix Virtual Media is busy\n"));
        return kBusy;
    }
    if (inserted != 0) {
        NUV_INFO(QStringLiteral("Failed to mount iso\n"));
        return 1;
    }
    NUV_INFO(QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    waitUntilListed(kInsertWaitMs, [&](const QStringList& listed) { return hasNewImageMount(listed, mediaType); });
    NUV_INFO(QStringLiteral("ISO Mounted successfully\n"));

    // This listing, not the wait, decides what is new.
    listMountPoints(count, drivesAfterMount);
    driveCountAfterMount = count;
    NUV_INFO(QStringLiteral("driveCountAfterMount=%1").arg(driveCountAfterMount));
    if (driveCountAfterMount > driveCountBeforeMount) {
        for (int i = 0; i < driveCountAfterMount && i < drivesAfterMount.size(); ++i) {
            const QString& entry = drivesAfterMount.at(i);
            NUV_INFO(
                QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(CGlobal::printableText(entry)));
            if (drivesBeforeMount.contains(entry)) {
                NUV_INFO(QStringLiteral("It was present before mount"));
            } else {
                NUV_INFO(QStringLiteral("Found a new path"));
                mountPoints.append(entry);
            }
        }
        if (mountPoints.isEmpty()) {
            NUV_INFO(QStringLiteral("Error in getting drive letter\n"));
        }
        // One mount point with a package tree is enough for success. mountPoints still keeps all
        // the new ones, including those without a tree, so the caller cannot take the first as the
        // bundle.
        for (const QString& mountPoint : mountPoints) {
            if (holdsPackageTree(mountPoint)) {
                return 0;
            }
        }
        // A floppy or USB image is no bundle: the host's new mount is the image itself.
        if (!mountPoints.isEmpty() && isRemovableMedia(mediaType)) {
            return 0;
        }
    }
    // Reached when nothing new was found, or when the new mounts of a medium other than floppy or
    // USB hold no package tree. Those mounts stay in the list and the own one is appended after
    // them.
    return mountVirtualDrive(mountPoints, mediaType, drivesBefore);
}

// The first new drive recognised as the virtual one settles the result: if its mount fails, no
// further drive is tried and the image is ejected.
int CIsoMounter::mountVirtualDrive(QStringList& mountPoints, const QString& mediaType, const QStringList& drivesBefore)
{
    NUV_INFO(QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device is created\n"));
    QStringList drives;
    CGlobal::listCdromDrives(drives);
    for (const QString& known : drivesBefore) {
        drives.removeAll(known);
    }
    if (drives.isEmpty()) {
        NUV_INFO(QStringLiteral("No new Virtual DVD-ROM devices are created"));
        return ejectAndAnswer(1, mediaType);
    }
    int lastCheck = 1;
    for (const QString& name : drives) {
        QString device = name;
        // Works on the copy, so the log can still name the drive as it was listed. If no drive is
        // recognised, the answer for the last one becomes the method's result.
        lastCheck = CGlobal::findVirtualMediaDevice(device);
        if (lastCheck != 0) {
            NUV_INFO(QStringLiteral("Device %1 is not an Ombrix virtual device\n").arg(CGlobal::printableText(name)));
            continue;
        }
        const QString ownMountPoint = CGlobal::virtualMediaMountPoint();
        const int mounted = CGlobal::mountVirtualMedia(device);
        if (mounted != 0) {
            return ejectAndAnswer(mounted, mediaType);
        }
        // Compares with sameDirectory because the table may list the resolved path instead of the
        // one asked for.
        waitUntilListed(kMountWaitMs, [&](const QStringList& listed) {
            return std::any_of(listed.begin(), listed.end(),
                               [&](const QString& entry) { return sameDirectory(entry, ownMountPoint); });
        });
        int count = 0;
        listMountPoints(count, drivesAfterMount);
        driveCountAfterMount = count;
        bool listed = false;
        for (const QString& entry : drivesAfterMount) {
            listed = listed || sameDirectory(entry, ownMountPoint);
        }
        if (!listed) {
            NUV_INFO(QStringLiteral("Error while mounting the Ombrix virtual device %1 at %2\n")
                         .arg(CGlobal::printableText(device), ownMountPoint));
            // Nothing of the own mount may stay behind.
            if (!CGlobal::unmountVirtualMedia(ownMountPoint)) {
                (void)QDir().rmdir(ownMountPoint);
            }
            return ejectAndAnswer(1, mediaType);
        }
        NUV_INFO(QStringLiteral("Mounted %1 at %2 successfully").arg(CGlobal::printableText(device), ownMountPoint));
        mountPoints.append(ownMountPoint);
        // Set only after the mount was seen in the table; dismountIso unmounts nothing without it.
        mountedVirtualDevice = true;
        return 0;
    }
    return ejectAndAnswer(lastCheck, mediaType);
}

void CIsoMounter::takeAwayLeftover(const QString& mediaType)
{
    const QString ownMountPoint = CGlobal::virtualMediaMountPoint();
    // Read before the unmount and the eject, because afterwards the mounts of the leftover image
    // could already be gone from the table.
    const QStringList before = quietMountPoints(kMountTableTimeoutMs);
    if (std::any_of(before.begin(), before.end(),
                    [&](const QString& entry) { return sameDirectory(entry, ownMountPoint); })) {
        NUV_INFO(QStringLiteral("%1 is still mounted by an earlier run: unmounting it").arg(ownMountPoint));
        (void)CGlobal::unmountVirtualMedia(ownMountPoint);
    }
    QString etag;
    if (rvxAdapter == nullptr || !rvxAdapter->isVirtualMediaInserted(mediaType, etag)) {
        return;
    }
    NUV_INFO(QStringLiteral("The virtual media still holds an image: ejecting it before the insertion"));
    // Without an eject no mount is going to disappear, so waiting would be pointless.
    if (rvxAdapter->ejectVirtualMedia(mediaType) != 0) {
        return;
    }
    // Mount points that may belong to the ejected image, recognised by their package tree. When
    // there are none, the predicate below holds at the first read and the wait ends at once.
    QStringList imageMounts;
    for (const QString& mountPoint : before) {
        if (mountPoint != ownMountPoint && holdsPackageTree(mountPoint)) {
            imageMounts.append(mountPoint);
        }
    }
    waitUntilListed(kInsertWaitMs, [&](const QStringList& listed) {
        return std::none_of(imageMounts.begin(), imageMounts.end(),
                            [&](const QString& mountPoint) { return listed.contains(mountPoint); });
    });
}

int CIsoMounter::dismountIso(const QString& mediaType)
{
    // The unmount comes first because the eject takes the medium away from under the file system.
    // Its failure does not stop the eject, whose answer is the one returned.
    if (mountedVirtualDevice) {
        (void)CGlobal::unmountVirtualMedia(CGlobal::virtualMediaMountPoint());
    }
    return rvxAdapter == nullptr ? 1 : rvxAdapter->ejectVirtualMedia(mediaType);
}

QString CIsoMounter::readUsbMountPoints()
{
    NUV_INFO(QStringLiteral("Determining the mounted floppy device location"));
    QStringList lines;
    // Unlike the other readers this one insists on exit status 0, so a partly printed table counts
    // as unreadable.
    if (!readMountTable(lines, true, kMountTableTimeoutMs)) {
        NUV_ERROR(QStringLiteral(
            "Mount Command error, the floppy device path could not be found. Configure Staging will fail."));
        return QString();
    }
    QStringList mountPoints;
    for (const QString& line : lines) {
        const QString mountPoint = mountPointOf(line);
        // The whole line is searched, in this letter case: "/dev/sdb1 on /media/usb0 type vfat"
        // qualifies through its mount point, not its device.
        if (line.contains(QLatin1String("usb")) && !mountPoint.isEmpty()) {
            mountPoints.append(mountPoint);
        }
    }
    return mountPoints.join(QLatin1Char(' '));
}

bool CIsoMounter::getUsbMountPoints(QString& mountPoint, const QStringList& filters)
{
    // The parameter first carries the joined list and then the chosen mount point. True with an
    // empty result means that keys are mounted but none holds a matching file.
    mountPoint = readUsbMountPoints().trimmed();
    if (mountPoint.isEmpty()) {
        NUV_INFO(QStringLiteral("No mount points available for usb"));
        return false;
    }
    NUV_INFO(QStringLiteral("Available mount points for usb are %1").arg(CGlobal::printableText(mountPoint)));
    mountPoint = findMountPointWithFiles(mountPoint.split(QLatin1Char(' ')), filters);
    return true;
}

QString CIsoMounter::findMountPointWithFiles(const QStringList& mountPoints, const QStringList& filters)
{
    for (const QString& mountPoint : mountPoints) {
        // An empty name would be the working directory.
        if (mountPoint.isEmpty()) {
            continue;
        }
        const QDir directory(mountPoint);
        // Name filters match in any letter case by QDir's default. Hidden files count,
        // subdirectories do not, and the order of the list decides between several matches.
        if (directory.exists() && !directory.entryList(filters, QDir::Files | QDir::Hidden).isEmpty()) {
            return mountPoint;
        }
    }
    return QString();
}
