#include "cglobal.h"
#include "clogger.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int kOnDemandKind = 1;
const char kInstallationGuid[] = "7e9d63af-6ed7-67e4-374d-2980f4eaf841";

// One descriptor per kind; the record lock lives as long as it stays open.
struct LockSlot
{
    int fd = -1;
    QString path;
};
LockSlot gOnDemandLock;
LockSlot gServiceLock;

using LockResult = CGlobal::OnDemandLock;

// Held only when another process holds a lock on the file.
LockResult lockWhole(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        return LockResult::Taken;
    }
    return errno == EAGAIN || errno == EACCES ? LockResult::Held : LockResult::NotLocked;
}

// The lock file itself, never what a link at its name leads to, and only a regular file:
// no open that waits (a FIFO) and no chmod of anything else. One this call creates is
// 0700 whatever the umask; one that was there keeps its mode.
int openLockFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0700);
    if (fd >= 0) {
        ::fchmod(fd, 0700);
    } else if (errno == EEXIST) {
        fd = ::open(name.constData(), flags);
    }
    struct stat st
    {
    };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

LockResult takeLock(int kind, QString& lockPath)
{
    NUV_INFO(QStringLiteral("In lockFileForConcurrency\n"));
    const bool onDemand = kind == kOnDemandKind;
    QString path;
    if (!gTempDir.exists()) {
        NUV_ERROR(QStringLiteral("Unable to get temp path"));
    } else {
        path = gTempDir.filePath(onDemand ? QStringLiteral("ondemand.lock") : QStringLiteral("service.lock"));
    }
    NUV_INFO(QStringLiteral("lockFile = [%1]").arg(path));
    lockPath = path;
    if (onDemand) {
        NUV_INFO(QStringLiteral("Inside the Ondemand lock attempt"));
    }
    LockSlot& slot = onDemand ? gOnDemandLock : gServiceLock;
    // Closing any descriptor of the file would drop this process's lock on it, so a
    // second call for the same file keeps the first descriptor.
    if (slot.fd < 0 || slot.path != path) {
        const int fd = path.isEmpty() ? -1 : openLockFile(path);
        if (fd < 0) {
            NUV_ERROR(QStringLiteral("Unable to create %1 file").arg(path));
            return LockResult::NotOpened;
        }
        if (slot.fd >= 0) {
            ::close(slot.fd);
        }
        slot.fd = fd;
        slot.path = path;
    }
    const LockResult result = lockWhole(slot.fd);
    if (result != LockResult::Taken) {
        NUV_ERROR((onDemand ? QStringLiteral("Could not lock ondemand lock file=%1")
                            : QStringLiteral("Could not lock service lock file=%1"))
                      .arg(path));
        return result;
    }
    NUV_INFO((onDemand ? QStringLiteral("Locked the on demand file lock=%1")
                       : QStringLiteral("Locked the service file lock=%1"))
                 .arg(path));
    return result;
}
} // namespace

int CGlobal::lockFileForConcurrency(int kind)
{
    QString path;
    return takeLock(kind, path) == LockResult::Taken ? 0 : 1;
}

CGlobal::OnDemandLock CGlobal::takeOnDemandLock(QString& path)
{
    return takeLock(kOnDemandKind, path);
}

bool CGlobal::isAnotherInstanceRunning(int kind)
{
    QString path;
    // A lock that cannot be taken holds the command back as a holder would: the commands
    // it guards must never run side by side.
    return kind == kOnDemandKind && takeOnDemandLock(path) != OnDemandLock::Taken;
}

int CGlobal::releaseOnDemandLock()
{
    return 0;
}

QString CGlobal::getInstallationGuid()
{
    return QLatin1String(kInstallationGuid);
}
