/*
 * Unpacks zip archives, chooses update packages in a directory, reads build numbers from file
 * names and manages the update manager's temporary directory. unzipArchive goes over one open
 * archive twice: listEntries and staysInside check every entry and the sizes are added up against
 * the free space, then extractCurrent writes the entries in the same order. The package choosers
 * return 0 or 1 and set their result only on success, while readXUPVersion returns a status code.
 * makeUpdateManagerTempDirectory and removeUpdateManagerTempDirectory work on the same parent
 * directory only when both get the same systemTemp.
 */
#include "cglobal.h"
#include "clogger.h"
#include "statuscode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QStorageInfo>

#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

// In findComponentFiles this counts at level 1 alone: when false, a lone zip matching *VMw.zip is
// not chosen.
bool gPreferOfflineBundle = true;

namespace {
const int kNameBufferSize = 256;
const quint64 kLargestEntry = quint64(1) << 31;
const int kReadChunk = 1 << 20;
const uLong kUtf8NameFlag = 0x800;
const uLong kUnixHost = 3;

// Closes the archive on every return path of unzipArchive; unique_ptr does not call it for a null
// handle, as after a failed open.
struct ZipCloser
{
    void operator()(void* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// What the checking pass learned about an entry. A name that ends with a slash is a directory, and
// size is the unpacked size that extractCurrent holds the data against.
struct ZipEntry
{
    QString name;
    quint64 size = 0;
};

bool wildcardMatch(const QString& pattern, const QString& name)
{
    return QRegExp(pattern, Qt::CaseInsensitive, QRegExp::Wildcard).exactMatch(name);
}

// Why an entry may not be extracted, or empty when it may.
QString refusal(const unz_file_info64& info, const char* rawName, const QString& name)
{
    // The length stored in the archive must equal the length up to the first zero byte. A name
    // with a zero byte inside would otherwise be checked in a shortened form that differs from the
    // stored one.
    if (info.size_filename >= static_cast<uLong>(kNameBufferSize) || std::strlen(rawName) != info.size_filename ||
        name.isEmpty()) {
        return QStringLiteral("its name is empty or too long");
    }
    // Such a name would reach console logs and log lines as it stands.
    if (CGlobal::holdsControlCharacters(name)) {
        return QStringLiteral("its name holds control characters");
    }
    if (info.uncompressed_size >= kLargestEntry) {
        return QStringLiteral("it is larger than 2 GiB");
    }
    // Whole path parts are compared: a/../b is refused, while a..b/c passes.
    if (name.startsWith(QLatin1Char('/')) || name.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        return QStringLiteral("its name leaves the target directory");
    }
    // The high byte of version names the system that wrote the entry; for Unix, the upper 16 bits
    // of external_fa hold the file mode. With external_fa 0xA1FF0000 the shift gives 0xA1FF and
    // the mask 0xA000, a symbolic link, so the entry is refused. Type 0 means that no file type
    // was stored, and it passes.
    if ((info.version >> 8) == kUnixHost) {
        const mode_t type = static_cast<mode_t>((info.external_fa >> 16) & S_IFMT);
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            return QStringLiteral("it is a link or special file");
        }
    }
    return QString();
}

// Reads the whole central directory; false (logged) when any entry is refused.
bool listEntries(unzFile zip, const QString& archive, std::vector<ZipEntry>& entries)
{
    int rc = unzGoToFirstFile(zip);
    if (rc != UNZ_OK) {
        NUV_ERROR(QStringLiteral("Unable to read the entries of the zip file %1").arg(archive));
        return false;
    }
    char rawName[kNameBufferSize];
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        // minizip adds a closing zero only when the name is shorter than the buffer it is given.
        // Clearing the buffer and passing one byte less keeps rawName terminated even for a longer
        // name.
        std::memset(rawName, 0, sizeof rawName);
        if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof rawName - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            NUV_ERROR(QStringLiteral("Unable to read the entries of the zip file %1").arg(archive));
            return false;
        }
        const QString name = (info.flag & kUtf8NameFlag) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        const QString why = refusal(info, rawName, name);
        if (!why.isEmpty()) {
            NUV_ERROR(
                QStringLiteral("Refusing to extract %1 from %2: %3").arg(CGlobal::printableText(name), archive, why));
            return false;
        }
        entries.push_back({name, info.uncompressed_size});
        rc = unzGoToNextFile(zip);
    }
    // The loop ends on any code but UNZ_OK; only the end-of-list code means that the whole
    // directory was read.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        NUV_ERROR(QStringLiteral("Unable to read the entries of the zip file %1").arg(archive));
        return false;
    }
    return true;
}

// The archive holds no links, but the target may: an entry must not be written through a
// link that leads out of the target (or nowhere). Nothing to check while the target is missing.
bool staysInside(const QString& target, const QString& name)
{
    const QString root = QFileInfo(target).canonicalFilePath();
    if (root.isEmpty()) {
        return true;
    }
    // Climbs from the entry to its nearest existing ancestor. exists follows links, so a link to
    // nowhere counts as missing and is caught by isSymLink before the climb could pass over it.
    QString probe = QDir::cleanPath(target + QLatin1Char('/') + name);
    while (!QFileInfo(probe).exists()) {
        if (QFileInfo(probe).isSymLink()) {
            return false;
        }
        probe = QFileInfo(probe).absolutePath();
    }
    const QString real = QFileInfo(probe).canonicalFilePath();
    // The added slash keeps siblings out: with root /tmp/out, /tmp/out2/a does not pass.
    return real == root || real.startsWith(root + QLatin1Char('/'));
}

// Free bytes on the file system that will hold the target (or its nearest existing parent).
qint64 freeSpaceFor(const QString& target)
{
    QFileInfo existing(QFileInfo(target).absoluteFilePath());
    while (!existing.exists() && existing.absoluteFilePath() != QLatin1String("/")) {
        existing = QFileInfo(existing.absolutePath());
    }
    QStorageInfo storage(existing.absoluteFilePath());
    // -1 stands for unknown, which unzipArchive treats as not enough.
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Extracts the entry the archive currently stands on; entry must describe that same one, since its
// name gives the path and its size the expected length.
bool extractCurrent(unzFile zip, const ZipEntry& entry, const QString& target)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        return false;
    }
    if (entry.name.endsWith(QLatin1Char('/'))) {
        QDir base(target);
        QString path = entry.name.left(entry.name.size() - 1);
        const bool made = CGlobal::makePath(base, path);
        unzCloseCurrentFile(zip);
        if (!made) {
            NUV_ERROR(QStringLiteral("Failed to create sub directory [%1] inside %2").arg(path, target));
        }
        return made;
    }
    const QString path = target + QLatin1Char('/') + entry.name;
    const QString directory = QFileInfo(path).absolutePath();
    if (!QFileInfo(directory).isDir()) {
        QDir base(target);
        QString parent = directory;
        if (!CGlobal::makePath(base, parent)) {
            NUV_ERROR(QStringLiteral("Failed to create directory with absolute path %1").arg(directory));
        }
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        NUV_ERROR(QStringLiteral("Failed to open %1 for writing").arg(path));
        unzCloseCurrentFile(zip);
        return false;
    }
    QByteArray chunk(kReadChunk, '\0');
    quint64 read = 0;
    quint64 written = 0;
    int n = 0;
    // unzReadCurrentFile returns 0 at the end of the data and a negative value on error. A failed
    // write adds nothing to written, so it shows up in the comparison after the loop.
    while ((n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
        read += static_cast<quint64>(n);
        const qint64 w = out.write(chunk.constData(), n);
        written += w > 0 ? static_cast<quint64>(w) : 0;
    }
    // Closing reports a CRC mismatch once all data was read, so its result is kept for the checks
    // below.
    const int closed = unzCloseCurrentFile(zip);
    // A file that was not extracted whole and intact does not stay behind as if it were.
    auto discard = [&out]() {
        out.close();
        out.remove();
        return false;
    };
    if (n < 0 || read != entry.size) {
        NUV_ERROR(QStringLiteral("Only %1 bytes are read from %2 whereas actual file size is %3")
                      .arg(read)
                      .arg(entry.name)
                      .arg(entry.size));
        return discard();
    }
    if (closed != UNZ_OK) {
        NUV_ERROR(QStringLiteral("The data of %1 fails its CRC check; the extracted file %2 is removed")
                      .arg(entry.name, path));
        return discard();
    }
    // QFile buffers writes, so a full disk may show only at the flush.
    if (!out.flush() || written != entry.size) {
        NUV_ERROR(QStringLiteral("Only %1 bytes are written to %2 whereas actual file size is %3")
                      .arg(written)
                      .arg(entry.name)
                      .arg(entry.size));
        return discard();
    }
    return true;
}
} // namespace

int CGlobal::unzipArchive(const QString& archivePath, const QString& targetDirectory)
{
    ZipHandle zip(unzOpen64(QFile::encodeName(archivePath).constData()));
    if (!zip) {
        NUV_ERROR(QStringLiteral("Unable to open the zip file %1").arg(archivePath));
        return 1;
    }
    // Every entry is checked before the first is written, so a refused archive leaves nothing.
    std::vector<ZipEntry> entries;
    if (!listEntries(zip.get(), archivePath, entries)) {
        return 1;
    }
    quint64 total = 0;
    for (const ZipEntry& e : entries) {
        if (!staysInside(targetDirectory, e.name)) {
            NUV_ERROR(QStringLiteral("Refusing to extract %1 from %2: a link in %3 leads out of it")
                          .arg(e.name, archivePath, targetDirectory));
            return 1;
        }
        total += e.size;
    }
    const qint64 available = freeSpaceFor(targetDirectory);
    // The negative case is tested first because -1 cast to unsigned would look like a huge amount
    // of free space.
    if (available < 0 || total > static_cast<quint64>(available)) {
        NUV_ERROR(QStringLiteral("Extracting %1 needs %2 bytes, but only %3 bytes are free for %4")
                      .arg(archivePath)
                      .arg(total)
                      .arg(available)
                      .arg(targetDirectory));
        return 1;
    }
    int rc = unzGoToFirstFile(zip.get());
    // entries was filled in directory order, so this second walk keeps both in step. When an entry
    // fails, those extracted before it remain in the target.
    for (const ZipEntry& e : entries) {
        if (rc != UNZ_OK || !extractCurrent(zip.get(), e, targetDirectory)) {
            return 1;
        }
        rc = unzGoToNextFile(zip.get());
    }
    return 0;
}

int CGlobal::findComponentFiles(const QString& directory, QString& chosen, int level)
{
    QString osName;
    QString esxiVersion;
    detectEsxiVersion(osName, esxiVersion);
    bool ok = false;
    // The first three characters decide: 6.7.0 gives 6.7, which is cut to 6 further down. Text
    // that is no number gives 0 and thus counts as older than 7.
    double release = esxiVersion.left(3).toDouble(&ok);
    if (!ok) {
        release = 0;
    }

    QStringList names = QDir(directory).entryList(
        {QStringLiteral("*.zip"), QStringLiteral("*.vmexe64"), QStringLiteral("*.vmexe")}, QDir::Files);
    // Runs from the end so that removing an entry does not shift those still to be visited.
    // metadata.zip must go before the count, or a single real zip would count as two.
    for (int i = names.size() - 1; i >= 0; --i) {
        if (names.at(i).compare(QLatin1String("metadata.zip"), Qt::CaseInsensitive) == 0) {
            names.removeAt(i);
        }
    }
    auto firstMatching = [&names](const char* pattern) {
        for (const QString& name : names) {
            if (wildcardMatch(QLatin1String(pattern), name)) {
                return name;
            }
        }
        return QString();
    };
    int zipCount = 0;
    for (const QString& name : names) {
        zipCount += wildcardMatch(QStringLiteral("*.zip"), name) ? 1 : 0;
    }

    QString choice;
    if (level == 1) {
        // Remembers that the only zip is the bundle which was declined; without it the *.zip
        // fallback below would pick that same file.
        bool bundlePassedOver = false;
        const QString bundle = firstMatching("*VMw.zip");
        if (zipCount == 1 && !bundle.isEmpty()) {
            if (gPreferOfflineBundle) {
                choice = bundle;
            } else {
                bundlePassedOver = true;
            }
        }
        if (choice.isEmpty()) {
            choice = firstMatching(static_cast<int>(release) < 7 ? "*.vmexe" : "*.vmexe64");
        }
        if (choice.isEmpty() && zipCount == 1 && !bundlePassedOver) {
            choice = firstMatching("*.zip");
        }
    } else if (zipCount == 1) {
        choice = firstMatching("*.zip");
    }
    if (choice.isEmpty()) {
        NUV_ERROR(QStringLiteral("No Firmware or Software component found"));
        return 1;
    }
    chosen = choice;
    return 0;
}

int CGlobal::findSingleVmexePackage(const QString& directory, QString& name)
{
    const QStringList names =
        QDir(directory).entryList({QStringLiteral("*.vmexe"), QStringLiteral("*.VMEXE")}, QDir::Files);
    if (names.size() != 1) {
        NUV_ERROR(QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found")
                      .arg(directory)
                      .arg(names.size()));
        return 1;
    }
    name = names.first();
    return 0;
}

// Found versions are appended, and the result considers the whole list, including what the caller
// passed in.
int CGlobal::readXUPVersion(const QString& stagingDirectory, QStringList& versions)
{
    const QStringList files = QDir(stagingDirectory).entryList({QStringLiteral("*xup???_b*.txt")}, QDir::Files);
    NUV_INFO(QStringLiteral("Staging directory: %1 and fileList is [%2]")
                 .arg(stagingDirectory, files.join(QStringLiteral("||"))));
    NUV_INFO(QStringLiteral("Number of build files available are: %1 ").arg(files.size()));
    const QString marker = QStringLiteral("xup");
    for (const QString& name : files) {
        if (!name.contains(QLatin1Char('_'))) {
            NUV_ERROR(QStringLiteral("The XUP build filename is not correctly formatted at stagingDirectory=[%1].")
                          .arg(stagingDirectory));
            continue;
        }
        const QString prefix = name.section(QLatin1Char('_'), 0, 0);
        const int first = prefix.indexOf(marker, 0, Qt::CaseInsensitive);
        if (first < 0) {
            continue;
        }
        // For xup812_b1.txt the prefix is xup812 and the rest 812; as 812 is above 799, the result
        // is SC_XUPDebrandedVersion. In xup12xup750_b1.txt the text stops at the second marker and
        // gives 12.
        const QString rest = prefix.mid(first + marker.size());
        const int next = rest.indexOf(marker, 0, Qt::CaseInsensitive);
        versions.append(next < 0 ? rest : rest.left(next));
    }
    int result = SC_XUPPreviousVersion;
    for (const QString& version : versions) {
        NUV_INFO(QStringLiteral("Version value is: %1 ").arg(version));
        bool ok = false;
        if (version.toInt(&ok, 10) > 799 && ok) {
            result = SC_XUPDebrandedVersion;
            break;
        }
    }
    NUV_INFO(QStringLiteral("RetCode from readXUPVersion is: %1 ").arg(result));
    return result;
}

namespace {

const char kUpdateManagerTempName[] = "ZQXUP";

QString updateManagerTempParent(bool systemTemp)
{
    QString temp;
    if (systemTemp) {
        CGlobal::getSystemTempDirectory(temp);
    } else {
        CGlobal::getTempDirectory(temp);
    }
    return temp;
}

} // namespace

bool CGlobal::makeUpdateManagerTempDirectory(bool systemTemp)
{
    const QString path = QDir(updateManagerTempParent(systemTemp)).filePath(QLatin1String(kUpdateManagerTempName));
    // Made here, never found: every account may write in the temporary directory.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
        return true;
    }
    // Saved at once, since building the log text may change errno.
    const int error = errno;
    NUV_ERROR(QStringLiteral("The update manager's temporary directory %1 is not made: %2")
                  .arg(printableText(path), error == EEXIST ? QStringLiteral("the name is taken again")
                                                            : QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

bool CGlobal::removeUpdateManagerTempDirectory(bool systemTemp)
{
    const QString temp = updateManagerTempParent(systemTemp);
    const QFileInfoList entries =
        QDir(temp).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // The name is compared without regard to case, and the first match is the one removed.
        // Having nothing to remove counts as success.
        if (entry.fileName().compare(QLatin1String(kUpdateManagerTempName), Qt::CaseInsensitive) == 0) {
            return removeDirectoryRecursively(entry.absoluteFilePath());
        }
    }
    return true;
}
