/*
 * Decides whether a combined report may be read by walking down the directory levels and examining
 * the report's entry at the end. Each level is opened relative to the descriptor of the one
 * before, so renaming a path during the walk cannot exchange a level that was already checked. The
 * walk ends at the first level that is missing or refused.
 */
#include "cxuptempdirectory.h"

#include "cglobal.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The levels below the system temporary directory where the update manager leaves its
// combined report offline.
const char* const kReportLevels[] = {"ZQXUP", "localhost"};

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notOwned(const QString& shown, const struct stat& found)
{
    // The effective uid counts: a program running as root accepts only entries of uid 0.
    return found.st_uid == ::geteuid()
               ? QString()
               : QStringLiteral("%1 belongs to another account (uid %2)").arg(shown).arg(found.st_uid);
}

} // namespace

QString CXupTempDirectory::refusal(const QString& reportName)
{
    QString temp;
    (void)CGlobal::getSystemTempDirectory(temp);
    // Only the levels below are tested for link and owner; this directory may belong to another
    // account, as /tmp commonly does.
    int directory = ::open(QFile::encodeName(temp).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return errno == ENOENT ? QString() : QStringLiteral("%1 cannot be opened: %2").arg(temp, errorText(errno));
    }
    QString shown = temp;
    QString why;
    for (const char* level : kReportLevels) {
        shown += QLatin1Char('/') + QLatin1String(level);
        const int fd = ::openat(directory, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Saved at once, because close() may overwrite errno.
        const int error = errno;
        ::close(directory);
        // The parent is closed by now, so one descriptor at most is open. The returns below need
        // no close, as fd is negative there.
        directory = fd;
        if (fd < 0) {
            if (error == ENOENT) {
                return QString();
            }
            // With O_NOFOLLOW and O_DIRECTORY together a link can fail with either code, so both
            // share one text.
            return error == ELOOP || error == ENOTDIR
                       ? QStringLiteral("%1 is a link or no directory").arg(shown)
                       : QStringLiteral("%1 cannot be opened: %2").arg(shown, errorText(error));
        }
        struct stat found = {};
        why = ::fstat(fd, &found) != 0 ? QStringLiteral("%1 cannot be examined: %2").arg(shown, errorText(errno))
                                       : notOwned(shown, found);
        if (!why.isEmpty()) {
            break;
        }
    }
    if (why.isEmpty()) {
        // Looked at, not opened: a device under the report's name is never touched, and in
        // a directory of the program's user nobody else can change the entry afterwards.
        shown += QLatin1Char('/') + reportName;
        struct stat found = {};
        if (::fstatat(directory, QFile::encodeName(reportName).constData(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            why =
                errno == ENOENT ? QString() : QStringLiteral("%1 cannot be examined: %2").arg(shown, errorText(errno));
        } else {
            why = S_ISREG(found.st_mode) ? notOwned(shown, found) : QStringLiteral("%1 is no regular file").arg(shown);
        }
    }
    ::close(directory);
    return why;
}
