// The stage's copy of the update manager out of the image's package root, after a room
// check, within the stage's budget.
#include "cstagecommandexecutor.h"

#include "cfilecopy.h"
#include "cglobal.h"
#include "clogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

const char kRegistry[] = "XUPRegistryEN.json";

const QStringList& signatureFileList()
{
    static const QStringList list = {QStringLiteral("xup_linux64.hash"), QStringLiteral("xup_linux64.compsig"),
                                     QStringLiteral("xup_aggr_linux64.hash"),
                                     QStringLiteral("xup_aggr_linux64.compsig")};
    return list;
}

QString under(const QString& directory, const char* part)
{
    return directory + QLatin1Char('/') + QLatin1String(part);
}

// A budgeted copy of the stage: false also when the budget stopped it, which stopped
// then tells.
bool copyWithinBudget(const QString& source, const QString& target, const QStringList& patterns, bool recursive,
                      bool& stopped)
{
    return CGlobal::copyDirectoryWithRetry(source, target, patterns, recursive, true, false, QStringList(),
                                           CStageCommandExecutor::kStageBudgetMs, &stopped);
}

// Opened as a copy opens its source: the name may have become a link or a FIFO since it
// was looked at.
bool openRegularFile(const QString& path, QFile& file)
{
    const int fd = CFileCopy::openSource(QFile::encodeName(path).toStdString(), CFileCopy::Links::Refuse);
    if (fd < 0) {
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Two regular files of the same content (neither a link).
bool holdTheSameBytes(const QString& one, const QString& other)
{
    QFile first;
    QFile second;
    if (one.isEmpty() || !openRegularFile(one, first) || !openRegularFile(other, second) ||
        first.size() != second.size()) {
        return false;
    }
    const qint64 piece = 1 << 16;
    while (!first.atEnd()) {
        const QByteArray bytes = first.read(piece);
        if (bytes.isEmpty() || bytes != second.read(piece)) {
            return false;
        }
    }
    return second.atEnd();
}

} // namespace

QString CStageCommandExecutor::imagePath(const QString& root, const QString& relative, bool report)
{
    const QString path = root + QLatin1Char('/') + relative;
    const QFileInfo entry(path);
    if (!entry.exists() && !entry.isSymLink()) {
        return path;
    }
    const QString base = QFileInfo(root).canonicalFilePath();
    const QString real = entry.canonicalFilePath();
    if (!entry.isSymLink() && !base.isEmpty() && (real == base || real.startsWith(base + QLatin1Char('/')))) {
        return path;
    }
    if (report) {
        NUV_ERROR(QStringLiteral("Link on the image, not copied: %1").arg(CGlobal::printableText(path)));
    }
    return QString();
}

int CStageCommandExecutor::copyFailureStatus(qint64 elapsedMs, bool stoppedByBudget)
{
    return stoppedByBudget || elapsedMs > kStageBudgetMs ? SC_StagingTimeOutOccurred : SC_FileCopyError;
}

QStringList CStageCommandExecutor::programFileList(bool debranded)
{
    const QString prefix = debranded ? QString() : QStringLiteral("zq");
    return {QStringLiteral("gatherlogs.sh"),
            QStringLiteral("zqoncfg"),
            prefix + QStringLiteral("xup_bin_x64"),
            QStringLiteral("libzqoncfg64.so"),
            prefix + QStringLiteral("xup_drop_table_x64"),
            prefix + QStringLiteral("xup_migration_x64"),
            prefix + QStringLiteral("xup_service_x64"),
            QStringLiteral("*xup*_b*.txt")};
}

QStringList CStageCommandExecutor::restFileList(bool debranded)
{
    if (!debranded) {
        return QStringList();
    }
    return {QStringLiteral("ombrixrest_tunl.so"), QStringLiteral("ombrixrest"), QStringLiteral("ombrixrest.conf"),
            QStringLiteral("redfish.conf")};
}

QStringList CStageCommandExecutor::extraFileList()
{
    return {QStringLiteral("dorapi_cn.qm"), QStringLiteral("dorapi_en.qm"), QStringLiteral("dorapi_ja.qm"),
            QStringLiteral("masterdependency.xml"), QStringLiteral("platformdependency.xml")};
}

bool CStageCommandExecutor::hasSpaceForXupFiles(const QString& source, const QStringList& patterns,
                                                const QString& staging, bool debranded, quint64& required)
{
    quint64 available = 0;
    if (!CGlobal::getFreeDiskSpace(staging, available)) {
        return true;
    }
    qint64 total = 0;
    CGlobal::accumulateFileSizes(source, patterns, total);
    // And what the copies take beyond the lists' names: the signature files, the catalogue
    // and the debranded update manager's rest and tunl driver trees, whatever their size.
    total += CGlobal::copiedSize(under(source, "assets/signature"), signatureFileList(), false);
    total += CGlobal::copiedSize(under(source, "assets"), {QLatin1String(kRegistry)}, false);
    if (debranded) {
        total += CGlobal::copiedSize(under(source, "x64/rest"), restFileList(true), true);
        total += CGlobal::copiedSize(under(source, "x64/tunldriver"), QStringList(), true);
    }
    const quint64 needed = 2 * static_cast<quint64>(total) + 1000000000ULL;
    if (needed <= available) {
        return true;
    }
    required = needed;
    NUV_INFO(QStringLiteral("Available disk space is less than required space to copy XUP\n"));
    return false;
}

int CStageCommandExecutor::copyXupFiles(const QString& source, const QString& staging, bool debranded,
                                        const QStringList& programs, const QStringList& rest)
{
    output(QStringLiteral("Copying XUP files to %1...").arg(staging), true, true, OK_INFO, AK_NONE);
    setGranularStatus(SC_CopyingRequiredFiles, QString(), true);
    bool stopped = false;
    if (!copyWithinBudget(source, staging, programs, false, stopped) ||
        !copyWithinBudget(imagePath(source, "x64"), under(staging, "x64"), programs, false, stopped)) {
        return 1;
    }
    NUV_INFO(QStringLiteral("Elapsed time = %1").arg(gStagingStopwatch.elapsedMs()));
    (void)CGlobal::copyDirectoryWithRetry(imagePath(source, "assets/signature"), staging, signatureFileList(), false,
                                          false, false, QStringList(), 0);
    int result = 0;
    if (debranded &&
        !copyWithinBudget(imagePath(source, "x64/rest"), under(staging, "x64/rest"), rest, true, stopped)) {
        if (stopped) {
            return 1; // the caller ends the stage with the budget's status
        }
        NUV_ERROR(QStringLiteral("Copying ombrixrest files to staging directory failed"));
        QString state = QStringLiteral("StageFailed");
        result = finishStage(state,
                             QStringLiteral("ombrixrest files could not be copied to staging directory; Staging "
                                            "Failed"),
                             SC_FileCopyError, false, kNoDetail, QStringList(), QString());
    }
    // The stage has put the catalogue there already: a copy onto it fails, and its retries
    // only wait. A linked one was named at the first copy.
    const QString catalogue = imagePath(source, "assets/XUPRegistryEN.json", false);
    const QString stagedCatalogue = staging + QLatin1Char('/') + kRegistry;
    if (holdTheSameBytes(catalogue, stagedCatalogue) ||
        !CGlobal::copyFileWithRetry(catalogue, stagedCatalogue, false, CFileCopy::Links::Refuse)) {
        NUV_ERROR(QStringLiteral("Copying XUP message catalogue to staging directory failed"));
    }
    return result;
}

int CStageCommandExecutor::copyRemainingXupFiles(const QString& source, const QString& staging, bool debranded,
                                                 const QStringList& extras)
{
    NUV_INFO(QStringLiteral("Copying remaining XUP files to %1\n").arg(staging));
    bool stopped = false;
    if (!copyWithinBudget(source, staging, extras, false, stopped)) {
        return 1;
    }
    if (!debranded) {
        return 0;
    }
    if (copyWithinBudget(imagePath(source, "x64/tunldriver"), under(staging, "x64/tunldriver"), QStringList(), true,
                         stopped)) {
        return 0;
    }
    if (stopped) {
        return 1;
    }
    NUV_ERROR(QStringLiteral("Copying tunl driver files to staging directory failed"));
    QString state = QStringLiteral("StageFailed");
    return finishStage(state, QStringLiteral("tunl drivers could not be copied to staging directory; Staging Failed"),
                       SC_FileCopyError, false, kNoDetail, QStringList(), QString());
}
