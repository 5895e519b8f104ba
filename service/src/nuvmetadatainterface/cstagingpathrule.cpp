#include "cstagingpathrule.h"

#include "crootpath.h"
#include "cstagingownership.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Directories that may hold a staging directory but never be one: emptying them would
// take the host's or the program's own files (the work directory's logs and locks) with it.
const char* const kSystemDirectories[] = {
    "/",     "/opt",          "/opt/nuv", "/opt/nuv/tmp", "/tmp", "/var", "/var/run", "/var/log", "/var/tmp",
    "/vmfs", "/vmfs/volumes", "/home",    "/root",        "/run", "/mnt", "/media",   "/srv",     "/scratch",
};

// Trees where nothing of the staging belongs: the host's programs, boot files, devices,
// configuration and kernel views, and the program's own code, data and state.
const char* const kProtectedTrees[] = {
    "/bin", "/boot", "/dev",          "/etc",         "/proc",         "/sbin",
    "/sys", "/usr",  "/vmfs/devices", "/opt/nuv/bin", "/opt/nuv/data", "/opt/nuv/vital",
};

bool isInside(const QString& path, const QString& tree)
{
    return path == tree || path.startsWith(tree + QLatin1Char('/'));
}

// The path as the host sees it: the root-path prefix (as given or with its links
// resolved) taken off.
QString logicalPath(const QString& path)
{
    const QString stripped = QString::fromStdString(CRootPath::strip(path.toStdString()));
    if (stripped != path || !CRootPath::isRelocated()) {
        return stripped;
    }
    const QString root = QFileInfo(QString::fromStdString(CRootPath::root())).canonicalFilePath();
    if (!root.isEmpty() && isInside(path, root)) {
        const QString rest = path.mid(root.size());
        return rest.isEmpty() ? QStringLiteral("/") : rest;
    }
    return path;
}

QString judge(const QString& logical, CStagingPathRule::Naming naming)
{
    for (const char* directory : kSystemDirectories) {
        if (logical == QLatin1String(directory)) {
            return QStringLiteral("is a system directory");
        }
    }
    for (const char* tree : kProtectedTrees) {
        if (isInside(logical, QLatin1String(tree))) {
            return QStringLiteral("lies inside %1").arg(QLatin1String(tree));
        }
    }
    // A datastore's own directory holds the host's virtual machines.
    if (logical.startsWith(QLatin1String("/vmfs/volumes/")) && logical.count(QLatin1Char('/')) == 3) {
        return QStringLiteral("is a datastore");
    }
    // "/lib", "/lib64", "/lib32", "/libx32", ...
    const QString first = logical.section(QLatin1Char('/'), 1, 1);
    if (first.startsWith(QLatin1String("lib"))) {
        return naming == CStagingPathRule::Naming::ThePath ? QStringLiteral("lies inside /%1").arg(first)
                                                           : QStringLiteral("lies inside a /lib tree");
    }
    return QString();
}

// Where the path leads: its longest existing part (a dangling link counts, by its
// target) with every link resolved, the rest behind it. Empty when it cannot be
// resolved (a loop of links).
QString resolved(const QString& path, int depth = 0)
{
    QString existing = QDir::cleanPath(path);
    QString rest;
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink()) {
            break;
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            rest.prepend(existing);
            existing = QStringLiteral("/");
            break;
        }
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    const QFileInfo info(existing);
    QString base;
    if (info.exists()) {
        base = info.canonicalFilePath();
    } else if (depth < 16) {
        base = resolved(info.symLinkTarget(), depth + 1);
    }
    return base.isEmpty() ? QString() : QDir::cleanPath(base + rest);
}

} // namespace

QString CStagingPathRule::hostPath(const QString& path)
{
    return CRootPath::path(path);
}

QString CStagingPathRule::refusal(const QString& path, Naming naming)
{
    const bool named = naming == Naming::ThePath;
    if (!QDir::isAbsolutePath(path) || path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        return QStringLiteral("%1 is not an absolute path without \"..\"")
            .arg(named ? path : QStringLiteral("the value"));
    }
    // "/opt/nuv/tmp/" and "//opt/nuv/tmp" name the work directory too.
    const QString logical = QDir::cleanPath(logicalPath(path));
    const QString shown = named ? logical : QStringLiteral("the value");
    QString reason = judge(logical, naming);
    if (!reason.isEmpty()) {
        return QStringLiteral("%1 %2").arg(shown, reason);
    }
    // A link on the way may lead into a tree the path itself does not name.
    const QString target = resolved(hostPath(path));
    if (target.isEmpty()) {
        return QStringLiteral("%1 cannot be resolved").arg(shown);
    }
    const QString targetLogical = logicalPath(target);
    if (targetLogical == logical) {
        return QString();
    }
    reason = judge(targetLogical, naming);
    if (reason.isEmpty()) {
        return QString();
    }
    return named ? QStringLiteral("%1 leads to %2, which %3").arg(logical, targetLogical, reason)
                 : QStringLiteral("the value leads through a link to a directory that %1").arg(reason);
}

bool CStagingPathRule::create(const QString& path)
{
    QStringList missing;
    for (QString part = QDir::cleanPath(path); !part.isEmpty() && !QFileInfo(part).exists();
         part = QFileInfo(part).path()) {
        missing.prepend(part);
        if (part == QFileInfo(part).path()) {
            break;
        }
    }
    // Each missing step is made here, never found: a name that another process took
    // meanwhile (a link above all, which a make-if-missing would follow) fails the
    // creation, and the mode is set on the directory made, not on where a name leads.
    for (const QString& made : missing) {
        const QByteArray name = QFile::encodeName(made);
        if (::mkdir(name.constData(), 0700) != 0) {
            return false;
        }
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool opened = fd >= 0 && ::fchmod(fd, 0755) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!opened) {
            return false;
        }
    }
    if (!QFileInfo(path).isDir()) {
        return false;
    }
    if (!missing.isEmpty()) {
        (void)CStagingOwnership::mark(path);
    }
    return true;
}
