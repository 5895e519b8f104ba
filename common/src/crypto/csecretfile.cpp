/*
 * Stores and loads whole files, answering false with one log entry on failure. A write first makes
 * sure the parent directory exists with mode 0700, then hands the bytes to CAtomicFile with mode
 * 0600. Either step can fail with a reason text, which write logs in one place.
 */
#include "csecretfile.h"

#include "catomicfile.h"
#include "clogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

bool ownerOnlyDirectory(const QString& dir, QString& reason)
{
    const QByteArray name = QFile::encodeName(dir);
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT || !QDir().mkpath(dir)) {
            reason = QStringLiteral("cannot create the directory");
            return false;
        }
        // The mode mkpath leaves depends on the umask; 0777 differs from 0700, so the chmod below
        // runs for a new directory.
        st.st_mode = S_IFDIR | 0777;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = QStringLiteral("the parent is not a directory");
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset too.
    if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) {
        reason = QStringLiteral("cannot restrict the directory: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace

bool CSecretFile::write(const QString& path, const QByteArray& data)
{
    QString reason;
    if (path.isEmpty()) {
        reason = QStringLiteral("no path");
    } else if (ownerOnlyDirectory(QFileInfo(path).absolutePath(), reason)) {
        std::string error;
        if (CAtomicFile::writeIfChanged(QFile::encodeName(path).toStdString(), data.constData(),
                                        static_cast<size_t>(data.size()), 0600, error)) {
            return true;
        }
        reason = QString::fromLocal8Bit(error.c_str());
    }
    NUV_ERROR(QStringLiteral("Unable to write the file %1: %2").arg(path, reason));
    return false;
}

bool CSecretFile::read(const QString& path, QByteArray& data, qint64 maxSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        NUV_ERROR(QStringLiteral("Unable to read the file %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Checked before data is assigned, so a refusal leaves the caller's buffer unchanged; exactly
    // maxSize bytes pass.
    if (file.size() > maxSize) {
        NUV_ERROR(QStringLiteral("Unable to read the file %1: larger than %2 bytes").arg(path).arg(maxSize));
        return false;
    }
    data = file.readAll();
    return true;
}
