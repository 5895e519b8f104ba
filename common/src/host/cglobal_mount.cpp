/*
 * Finds a virtual media CD-ROM drive, mounts it or an ISO image, and unmounts and removes the
 * mount point again. Drive names come from the kernel's CD-ROM list through listCdromDrives;
 * findVirtualMediaDevice turns a matching name into a device path, which mountVirtualMedia can
 * take as its source. Both mount methods go through mountAt, which creates the directory, runs
 * mount and removes the directory on failure. Nothing is kept between calls, so the caller holds
 * the device path and the mount point.
 */
#include "cglobal.h"
#include "chostsettings.h"
#include "clogger.h"
#include "crootpath.h"

#include <QDir>
#include <QFileInfo>

namespace {
const char kMountPoint[] = "/media/zqnuvvmediaiso";
const char kCdromInfoFile[] = "/proc/sys/dev/cdrom/info";
// fuse-backed mounts and slow virtual media answer within seconds; the bound only
// keeps a hung mount from holding the program for good.
const int kMountTimeoutMs = 300000;

// Builds text for the log only: the program itself runs from the argument list, so the quoting
// here has no effect on what is executed.
QString shownCommand(const QString& program, const QStringList& arguments)
{
    QStringList words(program);
    for (const QString& a : arguments) {
        words << CGlobal::shellQuote(a);
    }
    return words.join(QLatin1Char(' '));
}

void removeMountPoint(const QString& mountPoint)
{
    // rmdir takes an empty directory only, so a mount point that holds files stays and the failure
    // is just logged.
    if (QFileInfo(mountPoint).isDir() && !QDir().rmdir(mountPoint)) {
        NUV_INFO(QStringLiteral("Removing path [%1] failed").arg(mountPoint));
    }
}

// A drive name from the kernel's list becomes part of a path: it must be a plain name.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('-')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('\n'));
}

// Mounts source at mountPoint with the given options; on failure the mount point goes.
int mountAt(const QStringList& options, const QString& source, const QString& mountPoint, const QString& what)
{
    if (mountPoint.isEmpty() || !QDir().mkpath(mountPoint)) {
        NUV_INFO(QStringLiteral("Creating path [%1] failed").arg(mountPoint));
        return 1;
    }
    // The -- ends mount's options, so a source or mount point that starts with a dash is still
    // read as a path.
    const QStringList arguments = options + QStringList{QStringLiteral("--"), source, mountPoint};
    NUV_INFO(what.arg(shownCommand(QStringLiteral("mount"), arguments)));
    const int status = CGlobal::runProgramStatus(QStringLiteral("mount"), arguments, true, kMountTimeoutMs);
    if (status != 0) {
        NUV_INFO(QStringLiteral("Mount command failed with status [%1]").arg(status));
        removeMountPoint(mountPoint);
        return 1;
    }
    return 0;
}
} // namespace

QString CGlobal::virtualMediaMountPoint()
{
    return CRootPath::path(kMountPoint);
}

// drives keeps the caller's value when the file cannot be read or has no drive name line; a line
// that is found replaces it.
void CGlobal::listCdromDrives(QStringList& drives)
{
    const QString file = CRootPath::path(kCdromInfoFile);
    QStringList lines;
    if (readFileReadOnly(file, lines) != 0) {
        return;
    }
    NUV_INFO(QStringLiteral("Searching file [%1] contents").arg(file));
    for (const QString& line : lines) {
        NUV_INFO(QStringLiteral("Line %1").arg(line));
        if (line.startsWith(QLatin1String("drive name:"), Qt::CaseInsensitive)) {
            // simplified turns runs of tabs and spaces into single spaces: two tabs, sr1, a tab
            // and sr0 become "sr1 sr0", which splits into two drives.
            const QString names = line.section(QLatin1Char(':'), 1).simplified();
            drives = names.isEmpty() ? QStringList() : names.split(QLatin1Char(' '));
            break;
        }
    }
    NUV_INFO(QStringLiteral("Found [%1] number of CDROm devices").arg(drives.size()));
}

// drive is both input and output: sr0 becomes the path of /dev/sr0 on a match and stays as it was
// on every failure. A second call with that result is rejected, since the path contains a slash.
int CGlobal::findVirtualMediaDevice(QString& drive)
{
    if (!isPlainName(drive)) {
        NUV_ERROR(QStringLiteral("Invalid CD-ROM drive name [%1]").arg(drive));
        return 1;
    }
    const QString device = CRootPath::path(QStringLiteral("/sys/block/%1/device/").arg(drive));
    QStringList vendor;
    QStringList model;
    if (readFileReadOnly(device + QStringLiteral("vendor"), vendor) != 0 ||
        readFileReadOnly(device + QStringLiteral("model"), model) != 0) {
        return 1;
    }
    const QString description = QStringLiteral("CDROM device %1 vendor %2 model %3")
                                    .arg(drive, vendor.join(QLatin1Char(' ')), model.join(QLatin1Char(' ')));
    NUV_INFO(description);
    if (CHostSettings::virtualMediaVendors().contains(vendor.first()) &&
        model.first() == CHostSettings::virtualMediaModel()) {
        drive = CRootPath::path(QStringLiteral("%1%2%3").arg(QStringLiteral("/dev"), QStringLiteral("/"), drive));
        NUV_INFO(QStringLiteral("Found Ombrix virtual media created device at %1").arg(drive));
        return 0;
    }
    NUV_ERROR(QStringLiteral("Mounted devices does not match Ombrix virtual media"));
    NUV_ERROR(description);
    return 1;
}

int CGlobal::mountVirtualMedia(const QString& devicePath)
{
    return mountAt(QStringList(), devicePath, virtualMediaMountPoint(),
                   QStringLiteral("Mounting virtual media using command [%1]"));
}

// True means unmounted and directory gone. False can also mean that umount worked and only the
// directory remained.
bool CGlobal::unmountVirtualMedia(const QString& mountPoint)
{
    const QStringList arguments = {QStringLiteral("--"), mountPoint};
    NUV_INFO(QStringLiteral("Unmounting virtual media using command [%1]")
                 .arg(shownCommand(QStringLiteral("umount"), arguments)));
    const int status = runProgramStatus(QStringLiteral("umount"), arguments, true, kMountTimeoutMs);
    NUV_INFO(QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0) {
        return false;
    }
    if (!QDir().rmdir(mountPoint)) {
        NUV_INFO(QStringLiteral("Removing path [%1] failed").arg(mountPoint));
        return false;
    }
    return true;
}

int CGlobal::mountIsoImage(const QString& imagePath, const QString& mountPoint)
{
    return mountAt({QStringLiteral("-o"), QStringLiteral("loop")}, imagePath, mountPoint,
                   QStringLiteral("Mounting ISO using command [%1]"));
}
