/*
 * Sets the program's global directories from fixed paths passed through CRootPath, and creates the
 * version directory beside the program's own. Apart from createVersionDirectory, the functions
 * return 1 on their single path.
 */
#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"
#include "nuvversion.h"

#include <QCoreApplication>

namespace {
const char kWorkDirectory[] = "/opt/nuv/tmp";
const char kSystemTempDirectory[] = "/tmp";
const char kInstallDirectory[] = "/opt/zq/zqnuv";
} // namespace

int CGlobal::initTempDirectory()
{
    gTempDir.setPath(CRootPath::path(kWorkDirectory));
    return 1;
}

// Points gTempDir at the same directory as gWorkDir, through initTempDirectory.
int CGlobal::setWorkDirectory(QString& path)
{
    path = CRootPath::path(kWorkDirectory);
    gWorkDir.setPath(path);
    return initTempDirectory();
}

int CGlobal::getTempDirectory(QString& path)
{
    path = CRootPath::path(kSystemTempDirectory);
    return 1;
}

int CGlobal::getSystemTempDirectory(QString& path)
{
    path = CRootPath::path(kSystemTempDirectory);
    return 1;
}

int CGlobal::setInstallDirectory()
{
    gInstallDir.setPath(CRootPath::path(kInstallDirectory));
    return 1;
}

int CGlobal::createVersionDirectory()
{
    // Without an application object the program's directory is unknown; guessing
    // would create the directory beside "/".
    if (QCoreApplication::instance() == nullptr) {
        NUV_INFO(QStringLiteral("Dir not created"));
        return 1;
    }
    return createVersionDirectory(QCoreApplication::applicationDirPath());
}

// Returns 0 when the directory exists afterwards, newly made or not, and 1 otherwise. For a
// program in /opt/x/bin it is /opt/x/ plus the version name. An empty programDirectory is refused,
// since the path would then start at "/..".
int CGlobal::createVersionDirectory(const QString& programDirectory)
{
    const QString name = QStringLiteral(NUV_VERSION_DIRECTORY);
    if (!programDirectory.isEmpty() && QDir().mkpath(programDirectory + QStringLiteral("/../") + name)) {
        NUV_INFO(QStringLiteral("Dir created"));
        return 0;
    }
    NUV_INFO(QStringLiteral("Dir not created"));
    return 1;
}
