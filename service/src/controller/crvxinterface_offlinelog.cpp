// The offline log hand-over: the update manager's log archive, cut into numbered chunks,
// into the controller's BLOB namespace "tmp", beside a key that holds their number. The
// count goes first, so a count with chunks missing shows an interrupted hand-over; every
// failure afterwards sets the count back to 0.
#include "crvxinterface.h"

#include "chintent.h"
#include "clogger.h"
#include "crootpath.h"
#include "crvxadapter.h"
#include "cxuploggatherer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kWorkDirectory[] = "/opt/nuv/tmp/offlinelog";
const char kCountKey[] = "FWU_ZQXUPDETAILLOG_NCHUNKS";
// The chunk's number is appended, counting from 0, so three chunks use the keys ending in CHUNK0,
// CHUNK1 and CHUNK2.
const char kChunkKey[] = "FWU_ZQXUPDETAILLOG_CHUNK";
const char kCountFile[] = "chunknumber";
const char kChunkFile[] = "temp.txt";

// The working directory, made when missing and kept to its owner: empty (the reason
// logged) when it is something else or cannot be had.
QString preparedWorkDirectory()
{
    const QString dir = CRootPath::path(kWorkDirectory);
    const QByteArray name = QFile::encodeName(dir);
    QString reason;
    struct stat st
    {
    };
    // mkdir() makes just the last path component, so the parent must exist. EEXIST is let through
    // because the checks below judge whatever already has the name. lstat() does not follow a
    // link, so a link to a directory fails S_ISDIR and is refused.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (::lstat(name.constData(), &st) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        reason = QStringLiteral("not a directory of the program's own");
    } else if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        // The mode is 0700 here. The mask 07777 also covers the set-id and sticky bits, so a
        // directory found with 0755 or 01700 has gone through chmod() first.
        return dir;
    }
    NUV_ERROR(QStringLiteral("Unable to prepare the directory %1 for the offline logs: %2").arg(dir, reason));
    return QString();
}

// A fresh file of that name holding the bytes; false when it cannot be made or written.
bool replaceFile(const QString& path, const char* bytes, qint64 length)
{
    // The old entry is removed first so that the bytes go into a new file, not into one that
    // another name may share.
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // QFile buffers its writes, so a full count from write() does not yet mean that the bytes
    // reached the disk. The error is read after close() to catch a failure in the last flush. A
    // length of 0 succeeds and leaves an empty file.
    const bool written = file.write(bytes, length) == length;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    return replaceFile(path, bytes.constData(), bytes.size());
}

// The blob commands of the hand-over run through here, each with its own etag and intent. The
// reply is copied out whatever the return code, so a caller has to check the code first.
int blob(CRVXAdapter* adapter, const QString& commandLine, QByteArray* reply = nullptr)
{
    QByteArray response;
    QString etag;
    const int rc = adapter->performOperation(QStringLiteral("zqrimbo"), commandLine, response, etag, CHIntent());
    if (reply != nullptr) {
        *reply = response;
    }
    return rc;
}

QString writeLine(const QString& key, const QString& file)
{
    // Both values go in through one arg() call, so a percent sign in the first is not taken for a
    // place marker.
    return QStringLiteral("--write --key %1 --namespace tmp -f %2").arg(key, file);
}

QString deleteLine(const QString& key)
{
    return QStringLiteral("--delete --key %1 --namespace tmp").arg(key);
}

} // namespace

QString CRVXInterface::offlineLogWorkDirectory()
{
    return CRootPath::path(kWorkDirectory);
}

// Returns 0 on success, 1 when gathering or writing the count key fails, 61 for a missing or empty
// archive, 62 when the count file cannot be made and 63 when the chunks fail.
int CRVXInterface::gatherOfflineLogs(const QString& stagingDirectory, const QString& state)
{
    NUV_INFO(QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    QString archive;
    if (!CXupLogGatherer::gatherlogs(state, false, false, stagingDirectory, archive, true,
                                     CXupLogGatherer::isDebrandedXup(stagingDirectory))) {
        NUV_ERROR(QStringLiteral("Unable to gatherlogs"));
        return 1;
    }
    // QFileInfo gives 0 for a file that does not exist, so this one test covers a missing archive
    // as well as an empty one.
    const qint64 size = QFileInfo(archive).size();
    if (size <= 0) {
        NUV_ERROR(QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        QFile::remove(archive);
        return 61;
    }
    // The division rounds down and the 1 adds the rest. With a chunk size of C, an archive of 2.5
    // C gives 3 chunks, and one of exactly 2 C also gives 3, the last of them empty.
    const int count = static_cast<int>(size / kOfflineLogChunkSize + 1);
    NUV_INFO(QStringLiteral("The Number of chunks to be written is %1").arg(count));

    const QString dir = preparedWorkDirectory();
    // Built from the unchecked path so that the error below can name the file even when dir is
    // empty. Testing dir first keeps anything from being written into a directory that failed its
    // checks.
    const QString countFile = QDir(offlineLogWorkDirectory()).absoluteFilePath(QLatin1String(kCountFile));
    if (dir.isEmpty() || !replaceFile(countFile, QByteArray::number(count))) {
        NUV_ERROR(QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.").arg(countFile));
        return 62;
    }

    QStringList keys;
    QByteArray listing;
    // One listing serves the whole run and is handed on to the chunk writer. When it fails, keys
    // stays empty and no key is deleted before it is written.
    if (blob(adapter(), QStringLiteral("--list --namespace tmp"), &listing) == 0) {
        keys = QString::fromUtf8(listing).split(QLatin1Char('\n'));
    }
    const QString countKey = QLatin1String(kCountKey);
    // The match is against whole lines, ignoring case. A failed delete is logged and no more,
    // because the write that follows decides whether the hand-over goes on.
    if (keys.contains(countKey, Qt::CaseInsensitive)) {
        const int rc = blob(adapter(), deleteLine(countKey));
        NUV_INFO(QStringLiteral("Deleted FWU_ZQXUPDETAILLOG_NCHUNKS, return code=%1").arg(rc));
    }
    if (blob(adapter(), writeLine(countKey, countFile)) == 1) {
        resetOfflineLogChunkCount();
        return 1;
    }
    NUV_INFO(QStringLiteral("Written the number of chunks %1 to FWU_ZQXUPDETAILLOG_NCHUNKS").arg(count));

    int result = 0;
    if (writeOfflineLogChunks(count, stagingDirectory, archive, keys) == 0) {
        NUV_INFO(QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    } else {
        NUV_ERROR(QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = 63;
    }
    QFile::remove(countFile);
    QFile::remove(archive);
    return result;
}

// The staging directory no longer holds the chunk file: its name there was fixed and
// anyone who may write the staging directory could have put a link in its place.
int CRVXInterface::writeOfflineLogChunks(int count, const QString& /*stagingDirectory*/, const QString& archivePath,
                                         const QStringList& existingKeys)
{
    if (count < 1) {
        NUV_ERROR(QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return 1;
    }
    if (count == 1) {
        const int rc = blob(adapter(), writeLine(QLatin1String(kChunkKey) + QLatin1Char('0'), archivePath));
        if (rc == 1) {
            NUV_ERROR(QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed"));
            resetOfflineLogChunkCount();
        }
        return rc;
    }

    const auto failed = [this](const QString& what) {
        NUV_ERROR(QStringLiteral("%1. Reverting changes, Gatherlogs operation failed").arg(what));
        resetOfflineLogChunkCount();
        return 1;
    };
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        return failed(QStringLiteral("Unable to open %1 for reading: %2").arg(archivePath, archive.errorString()));
    }
    const QString dir = preparedWorkDirectory();
    if (dir.isEmpty()) {
        return failed(QStringLiteral("No working directory for the chunks of %1").arg(archivePath));
    }
    const QString chunkFile = QDir(dir).absoluteFilePath(QLatin1String(kChunkFile));
    // One buffer serves each pass. It may stay uninitialised because just the first n bytes, those
    // read in that pass, are written out.
    QByteArray buffer(kOfflineLogChunkSize, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        // Starting at -1 makes a failed seek count as a failed read. The cast makes the offset a
        // 64-bit product, which a large archive needs.
        qint64 n = -1;
        if (archive.seek(static_cast<qint64>(i) * kOfflineLogChunkSize)) {
            n = archive.read(buffer.data(), kOfflineLogChunkSize);
        }
        // Only the last chunk may be short (or empty, for a size that is a multiple of
        // the chunk size); a short one before it means the archive changed or failed.
        if (n < 0 || (n < kOfflineLogChunkSize && i < count - 1)) {
            return failed(QStringLiteral("Unable to read chunk %1 from %2: %3")
                              .arg(i)
                              .arg(archivePath, n < 0 ? archive.errorString() : QStringLiteral("short read")));
        }
        if (n == 0) {
            NUV_INFO(QStringLiteral("Reading from original file failed"));
        } else {
            NUV_INFO(QStringLiteral("Read %1 bytes from original file").arg(n));
        }
        // An empty last chunk gets its file and key too, as the count already stored includes it.
        if (!replaceFile(chunkFile, buffer.constData(), n)) {
            return failed(QStringLiteral("Unable to create %1 for chunk %2").arg(chunkFile).arg(i));
        }
        const QString key = QLatin1String(kChunkKey) + QString::number(i);
        if (existingKeys.contains(key, Qt::CaseInsensitive)) {
            const int rc = blob(adapter(), deleteLine(key));
            NUV_INFO(QStringLiteral("Deleted %1, return code=%2").arg(key).arg(rc));
        }
        if (blob(adapter(), writeLine(key, chunkFile)) == 1) {
            return failed(QStringLiteral("The write operation numbered %1 has failed").arg(i));
        }
        NUV_INFO(QStringLiteral("The Write operation numbered %1 is successful to blob").arg(i));
        QFile::remove(chunkFile);
    }
    return 0;
}

// Chunks already in the namespace stay there; just the count changes. The method returns nothing,
// so a failure here is logged and the caller keeps its own error code.
void CRVXInterface::resetOfflineLogChunkCount()
{
    const QString dir = preparedWorkDirectory();
    if (dir.isEmpty()) {
        return;
    }
    const QString countFile = QDir(dir).absoluteFilePath(QLatin1String(kCountFile));
    if (!replaceFile(countFile, QByteArrayLiteral("0"))) {
        NUV_ERROR(QStringLiteral("Unable to write %1; the chunk count cannot be reverted").arg(countFile));
        return;
    }
    NUV_INFO(QStringLiteral("The absolute file path for the chunk size file is %1").arg(countFile));
    if (blob(adapter(), writeLine(QLatin1String(kCountKey), countFile)) == 1) {
        NUV_ERROR(QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    } else {
        NUV_INFO(QStringLiteral("Successfully reverted the content from Blob data."));
    }
}
