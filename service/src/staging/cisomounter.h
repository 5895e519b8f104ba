#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class CRVXAdapter;

// Brings an image at a web address onto the host's file system through the controller's
// virtual media, and takes it away again. The host normally mounts an inserted image by
// itself: the mounter finds where by comparing the mount table before and after the
// insertion, and mounts the controller's virtual DVD-ROM drive itself only when no new
// mount point carries a bundle's package tree. Also finds files on mounted USB keys.
//
// The waits for the host's mount after the insertion and for the own mount are polls of
// the mount table, which end as soon as the mount they wait for is listed and last at
// most as long as the fixed waits they stand for; what follows them is the same.
//
// Borrows the adapter. One object serves one mount (with the caller's retries) and one
// dismount; destroying it neither ejects nor unmounts.
class CIsoMounter
{
public:
    explicit CIsoMounter(CRVXAdapter* rvxAdapter);
    ~CIsoMounter();
    CIsoMounter(const CIsoMounter&) = delete;
    CIsoMounter& operator=(const CIsoMounter&) = delete;

    // 0 when the image is on the file system (a bundle's package tree on a new mount point
    // or the own mount of the drive; for a "Floppy" or "USBStick" any new mount point); 29
    // when the controller's virtual media is busy; 1 or the failing step's answer
    // otherwise. mountPoints gets the new mount points in the mount table's order, then
    // the own mount point when the mounter mounted the drive. Once the insertion
    // succeeded, every failure ejects the image.
    int mountIso(const QString& imageUrl, QStringList& mountPoints, const QString& mediaType);
    // Unmounts the own mount, then ejects: the eject's answer.
    int dismountIso(const QString& mediaType);
    // Takes away what an interrupted run of the program left before a new mount: its own
    // mount point still mounted (never another mount), and the image still in the device,
    // which the insertion would replace anyway; the host's mount of that image is awaited
    // gone, so that the comparison of the mount tables sees the new one.
    void takeAwayLeftover(const QString& mediaType);
    // Appends the mount table's mount points; count is how many this listing added.
    void listMountPoints(int& count, QStringList& mountPoints);

    // The first mount point of a USB key that holds a file matching the filters (empty
    // when none does): false only when no USB key is mounted.
    static bool getUsbMountPoints(QString& mountPoint, const QStringList& filters);
    // The USB keys' mount points joined by blanks; empty when none or the table is unreadable.
    static QString readUsbMountPoints();
    // The first mount point whose directory holds a file matching the filters; empty if none.
    static QString findMountPointWithFiles(const QStringList& mountPoints, const QStringList& filters);

private:
    // The mount table's lines; false when "mount" could not be run to its end within
    // limitMs.
    static bool readMountTable(QStringList& lines, bool requireSuccess, int limitMs);
    // The mount table's mount points, read without a log entry.
    static QStringList quietMountPoints(int limitMs);
    // Reads the mount table until listed(its mount points) holds, for at most boundMs of
    // program time.
    static void waitUntilListed(int boundMs, const std::function<bool(const QStringList&)>& listed);
    // Whether the mount points after the insertion hold a new one that mountIso takes.
    bool hasNewImageMount(const QStringList& mountPoints, const QString& mediaType) const;
    // Whether the directory holds "packages" or "zq/swpackages".
    static bool holdsPackageTree(const QString& mountPoint);
    // Mounts the first new drive that is the controller's virtual DVD-ROM.
    int mountVirtualDrive(QStringList& mountPoints, const QString& mediaType, const QStringList& drivesBefore);
    // Ejects after a failure once the insertion succeeded; answers result.
    int ejectAndAnswer(int result, const QString& mediaType);

    CRVXAdapter* rvxAdapter = nullptr; // borrowed
    qint32 driveCountBeforeMount = 0;
    qint32 driveCountAfterMount = 0;
    QStringList drivesBeforeMount;
    QStringList drivesAfterMount;
    bool mountedVirtualDevice = false; // the own mount at the virtual-media mount point
};
