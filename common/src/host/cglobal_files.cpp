/*
 * Reads, writes, copies and removes files and directory trees for the host side, and keeps the
 * service's pid file. A tree copy enters at copyDirectoryWithRetry, which opens the source once,
 * and then alternates between copyInto, which makes one target directory, and copyEntries, which
 * fills it and calls copyInto for each subdirectory. Size totals walk a tree by the same kind of
 * listing. The copies share gStagingStopwatch as the clock for their time budget. Text and pid
 * writes go through CAtomicFile, whose leftovers removeStaleTemporaryFiles clears. Removal treats
 * a symbolic link as an entry of its own and does not descend through it.
 */
#include "catomicfile.h"
#include "cfilecopy.h"
#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"
#include "csourcedirectory.h"
#include "csyncbatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QTextStream>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// No copy here restarts this stopwatch, so time that passed on it before a copy began counts
// against that copy's budget too.
CStopwatch gStagingStopwatch;

namespace {
// Passed through CRootPath::path before use; linuxServicePidFilePath is the one place that does
// so, and the writer, reader and remover all take the path from there.
const char kServicePidFile[] = "/var/run/rizere/daemon-nuv-nuv.pid";
// A temporary file this much older than now belongs to no write in progress.
const long kStaleTemporarySeconds = 600;
// Total tries, the first one included, so 3 means at most two retries.
const int kCopyAttempts = 3;
const int kCopyRetryPauseMs = 2000;
// Entries between two looks at the clock. A top-level directory with fewer than ten counted
// entries finishes without a check.
const int kBudgetCheckEvery = 10;

// Hidden brings in dot files, and System brings in broken links, FIFOs and devices. Without them
// removeTree would overlook such entries and its final rmdir would fail on a directory that is not
// empty.
const QDir::Filters kAllEntries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// QFileInfo::exists follows links and is false for one whose target is gone, so the link test is
// needed to notice that such a name is still taken.
bool existsOrIsLink(const QFileInfo& info)
{
    return info.exists() || info.isSymLink();
}

// Links are removed as links; only real directories are descended into.
bool removeTree(const QString& path)
{
    // The listing is complete before the first removal, so deleting entries does not disturb the
    // walk. Children go first because rmdir accepts only an empty directory; the first failure
    // ends the whole removal and leaves the rest in place.
    const QFileInfoList entries = QDir(path).entryInfoList(kAllEntries);
    for (const QFileInfo& entry : entries) {
        const QString child = entry.absoluteFilePath();
        const bool removed = (entry.isDir() && !entry.isSymLink()) ? removeTree(child) : QFile::remove(child);
        if (!removed) {
            return false;
        }
    }
    return QDir().rmdir(path);
}

// Empties a directory that could not be removed whole, keeping the directory.
bool emptyDirectory(const QString& path)
{
    // Stays true for an empty listing. That is the case when removeTree cleared the contents and
    // only the rmdir of the directory itself failed, as happens with a mount point.
    bool result = true;
    // Plain files and links go in the first pass and real directories in the second, so the direct
    // files are already gone if a subdirectory cannot be removed. Either pass stops at its first
    // failure.
    const QFileInfoList entries = QDir(path).entryInfoList(kAllEntries);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            continue;
        }
        result = QFile::remove(entry.absoluteFilePath());
        if (!result) {
            return false;
        }
    }
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            result = CGlobal::removeDirectoryRecursively(entry.absoluteFilePath());
            if (!result) {
                return false;
            }
        }
    }
    return result;
}

// The budget check of the staging copies: every tenth entry, against gStagingStopwatch.
class BudgetCheck
{
public:
    // A budget of zero or less means no limit; copyEntries relies on this by passing 0 for nested
    // directories.
    explicit BudgetCheck(qint64 timeoutMs) : m_timeoutMs(timeoutMs) {}
    // False once the budget is spent.
    bool step()
    {
        if (m_timeoutMs <= 0) {
            return true;
        }
        // With a budget of 5000 ms, calls one to nine return true unseen. The tenth reads the
        // clock: 4800 ms passes and restarts the count, 5200 ms returns false. Exactly 5000 ms
        // still passes.
        if (++m_count < kBudgetCheckEvery) {
            return true;
        }
        const qint64 elapsed = gStagingStopwatch.elapsedMs();
        NUV_INFO(
            QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3").arg(m_count).arg(elapsed).arg(m_timeoutMs));
        m_count = 0;
        return m_timeoutMs >= elapsed;
    }

private:
    qint64 m_timeoutMs;
    int m_count = 0;
};

// Keeps a failure that may pass, No, apart from one that will not, Refused. The retry loops go on
// only for No.
enum class Copied {
    Yes,
    No,
    Refused, // no regular file: trying again changes nothing
};

// Turns the two results of a CFileCopy call into one. A non-empty refused text holds the kind of
// thing the source is and makes the failure final; an empty one leaves it open to another try.
Copied judged(bool copied, const std::string& refused, const QString& shown)
{
    if (copied) {
        return Copied::Yes;
    }
    if (refused.empty()) {
        return Copied::No;
    }
    NUV_ERROR(
        QStringLiteral("Not copied, it is %1: %2").arg(QString::fromStdString(refused), CGlobal::printableText(shown)));
    return Copied::Refused;
}

Copied copyFile(const QString& source, const QString& target, CFileCopy::Links links)
{
    std::string refused;
    const bool copied = CFileCopy::copy(QFile::encodeName(source).toStdString(),
                                        QFile::encodeName(target).toStdString(), links, &refused);
    return judged(copied, refused, source);
}

// The path in the encoding the file system calls expect; nameOf is the way back for names that
// come from a listing.
std::string bytesOf(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The decoded name serves matching and messages. The file itself is opened and removed by the raw
// bytes in entry.name, so those calls do not depend on decoding.
QString nameOf(const CSourceDirectory::Entry& entry)
{
    return QFile::decodeName(entry.name.c_str());
}

// QDir's wildcards, ignoring case; no pattern matches every name.
class NameFilter
{
public:
    explicit NameFilter(const QStringList& patterns)
    {
        for (const QString& pattern : patterns) {
            m_patterns.append(QRegExp(pattern, Qt::CaseInsensitive, QRegExp::Wildcard));
        }
    }
    bool matches(const QString& name) const
    {
        if (m_patterns.isEmpty()) {
            return true;
        }
        // exactMatch needs the pattern to cover the whole name: "*.rpm" takes "A.RPM" but not
        // "a.rpm.sig". One matching pattern is enough.
        for (const QRegExp& pattern : m_patterns) {
            if (pattern.exactMatch(name)) {
                return true;
            }
        }
        return false;
    }

private:
    QList<QRegExp> m_patterns;
};

// What one copyDirectoryWithRetry does at every depth.
struct TreeCopy
{
    NameFilter filter;
    bool recursive;
    bool makeExecutable;
    bool removeSource;
    // May be null. It is set to true when the budget runs out and is otherwise left alone, so the
    // caller must initialise it.
    bool* timedOut;
};

// Why a directory of the tree was not opened, when that is worth a line: a missing one
// is no news (the callers copy optional directories).
void reportUnopened(const QString& shown, int error)
{
    if (error == ELOOP) {
        struct stat st
        {
        };
        // cleanPath drops a trailing slash, because lstat on "dir/" would follow the link and hide
        // it. If the last component is no link, the ELOOP came from one earlier in the path, and
        // the second message is used.
        const bool isLink = ::lstat(bytesOf(QDir::cleanPath(shown)).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        NUV_ERROR((isLink ? QStringLiteral("Directory %1 is a link. Not copying it")
                          : QStringLiteral("Directory %1 is reached through a link. Not copying it"))
                      .arg(CGlobal::printableText(shown)));
    } else if (error != ENOENT && error != ENOTDIR) {
        NUV_ERROR(QStringLiteral("Unable to read directory %1: %2")
                      .arg(CGlobal::printableText(shown), QString::fromLocal8Bit(std::strerror(error))));
    }
}

bool copyOneFile(const CSourceDirectory& directory, const CSourceDirectory::Entry& entry, const QString& shown,
                 const std::string& target, const TreeCopy& how)
{
    NUV_INFO(QStringLiteral("copying file: %1").arg(CGlobal::printableText(shown)));
    Copied copied = Copied::No;
    // Ends on success or refusal, or after the third failed try. There is no pause between tries
    // here, unlike in copyFileWithRetry.
    for (int attempt = 1; attempt <= kCopyAttempts && copied == Copied::No; ++attempt) {
        if (attempt > 1) {
            NUV_INFO(
                QStringLiteral("File : %1 copy failed. Retrying the operation").arg(CGlobal::printableText(shown)));
        }
        // Fresh for each try, so the reason of an earlier one cannot be taken for this one's. The
        // source is named relative to the open directory's descriptor, not by its path.
        std::string refused;
        copied = judged(CFileCopy::copyAt(directory.descriptor(), entry.name, target, &refused), refused, shown);
    }
    if (copied != Copied::Yes) {
        return false;
    }
    NUV_INFO(QStringLiteral("file succesfully copied"));
    // Reached only after a successful copy, so a failed one keeps its source. Whether the removal
    // worked does not change the result.
    if (how.removeSource) {
        (void)directory.remove(entry.name);
    }
    struct stat st
    {
    };
    // Adds the owner's execute bit to the mode the copy has now: 0644 becomes 0744. The mask 07777
    // drops the file type bits that st_mode also carries. A failure here does not fail the copy.
    if (how.makeExecutable && ::stat(target.c_str(), &st) == 0) {
        (void)::chmod(target.c_str(), (st.st_mode & 07777) | S_IXUSR);
    }
    return true;
}

// Declared ahead because copyEntries and copyInto call each other, one round per directory level.
bool copyInto(const CSourceDirectory& directory, const QString& source, const QString& target, const TreeCopy& how,
              const QStringList& exclusions, qint64 timeoutMs);

// The files of one directory of the tree, then (recursive) its directories.
bool copyEntries(const CSourceDirectory& directory, const QString& source, const QString& target, const TreeCopy& how,
                 const QStringList& exclusions, qint64 timeoutMs)
{
    // Both loops below work from this one listing, so entries that appear during the copy are not
    // picked up.
    std::vector<CSourceDirectory::Entry> entries;
    if (!directory.list(entries)) {
        reportUnopened(source, errno);
        return false;
    }
    // One counter runs through files and directories: seven files followed by three subdirectories
    // reach the tenth step at the third subdirectory.
    BudgetCheck budget(timeoutMs);
    auto outOfTime = [&]() {
        NUV_ERROR(QStringLiteral("Copying %1 to %2 stopped: the time budget of %3 ms is spent")
                      .arg(CGlobal::printableText(source), CGlobal::printableText(target))
                      .arg(timeoutMs));
        if (how.timedOut != nullptr) {
            *how.timedOut = true;
        }
        return false;
    };
    const std::string targetBytes = bytesOf(target);
    for (const CSourceDirectory::Entry& entry : entries) {
        const QString name = nameOf(entry);
        // The name filter applies to files alone; subdirectories are entered whatever they are
        // called. Entries skipped here, and links and special files below, do not count towards
        // the budget check.
        if (entry.isHidden() || S_ISDIR(entry.status.st_mode) || !how.filter.matches(name)) {
            continue;
        }
        const QString shown = source + QLatin1Char('/') + name;
        // A link would bring host files (anything it names) into staging, a device or a
        // FIFO could act on its open or never end: judged by the listing, never opened.
        if (S_ISLNK(entry.status.st_mode)) {
            NUV_INFO(QStringLiteral("File %1 is a link. Not copying it").arg(CGlobal::printableText(shown)));
            continue;
        }
        if (!S_ISREG(entry.status.st_mode)) {
            NUV_INFO(QStringLiteral("Not copied, it is %1: %2")
                         .arg(QLatin1String(CFileCopy::kindOf(entry.status.st_mode)), CGlobal::printableText(shown)));
            continue;
        }
        bool result = true;
        // The comparison covers the whole name and ignores case. An excluded file leaves result
        // true and still counts as a step of the budget.
        if (!exclusions.isEmpty() && exclusions.contains(name, Qt::CaseInsensitive)) {
            NUV_INFO(
                QStringLiteral("File %1 present in exclusion List. Not copying it").arg(CGlobal::printableText(name)));
        } else {
            result = copyOneFile(directory, entry, shown, targetBytes + "/" + entry.name, how);
        }
        // Checked before the copy's own result, so when a file fails and the budget is spent at
        // the same step, the caller sees a timeout rather than a plain failure.
        if (!budget.step()) {
            return outOfTime();
        }
        if (!result) {
            return false;
        }
    }
    if (!how.recursive) {
        return true;
    }
    // Linked directories are not followed: a link back up the tree would never end, one
    // elsewhere would bring in what it names.
    for (const CSourceDirectory::Entry& entry : entries) {
        if (entry.isHidden() || !S_ISDIR(entry.status.st_mode)) {
            continue;
        }
        const QString shown = source + QLatin1Char('/') + nameOf(entry);
        // Opened from the parent's descriptor and the listed entry, not from a path that could
        // lead elsewhere by now.
        const CSourceDirectory child(directory, entry);
        if (!child.isOpen()) {
            reportUnopened(shown, child.error());
            return false;
        }
        // The empty exclusion list and the budget of 0 confine both to the top directory. Inside a
        // subdirectory nothing is excluded or timed; the clock is looked at again only after the
        // whole subtree is done.
        if (!copyInto(child, shown, QFile::decodeName((targetBytes + "/" + entry.name).c_str()), how, QStringList(),
                      0)) {
            return false;
        }
        if (!budget.step()) {
            return outOfTime();
        }
    }
    return true;
}

bool copyInto(const CSourceDirectory& directory, const QString& source, const QString& target, const TreeCopy& how,
              const QStringList& exclusions, qint64 timeoutMs)
{
    // mkdir makes a single level, so the parent of the top target must already exist; deeper
    // parents were made by the call one level up. An existing target directory is kept and copied
    // into.
    if (!QFileInfo(target).isDir()) {
        if (!QDir().mkdir(target)) {
            return false;
        }
        // Only a directory made here is added, and only when a batch is current; without one the
        // copy proceeds the same way.
        if (CSyncBatch* batch = CSyncBatch::current()) {
            batch->addDirectory(bytesOf(target));
        }
    }
    return copyEntries(directory, source, target, how, exclusions, timeoutMs);
}

// Sizes as the tree walk finds them, nothing opened but directories.
void addSizes(const CSourceDirectory& directory, const NameFilter& filter, bool countDirectories, bool descend,
              qint64& total)
{
    std::vector<CSourceDirectory::Entry> entries;
    // A directory that cannot be listed adds nothing and reports nothing, so the total can be
    // lower than the tree's real size.
    if (!directory.list(entries)) {
        return;
    }
    for (const CSourceDirectory::Entry& entry : entries) {
        if (entry.isHidden()) {
            continue;
        }
        const bool isDirectory = S_ISDIR(entry.status.st_mode);
        // With countDirectories set, a directory adds the st_size of its own entry, not of its
        // contents. The filter decides what is counted, not what is entered: with "*.rpm" a
        // directory "sub" adds nothing itself but its packages still count.
        if ((S_ISREG(entry.status.st_mode) || (isDirectory && countDirectories)) && filter.matches(nameOf(entry))) {
            total += static_cast<qint64>(entry.status.st_size);
        }
        if (isDirectory && descend) {
            const CSourceDirectory child(directory, entry);
            addSizes(child, filter, countDirectories, descend, total);
        }
    }
}
} // namespace

// Returns 0 on success and 1 on failure. On success the caller owns buffer and must release it
// with std::free; on failure buffer is left as it was.
int CGlobal::readWholeFile(const QString& path, char*& buffer, int& length)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) {
        NUV_ERROR(QStringLiteral("Could not open the file %1").arg(path));
        return 1;
    }
    int result = 1;
    char* data = nullptr;
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        NUV_ERROR(QStringLiteral("Failed during fseek to the end of the file"));
    } else if ((size = std::ftell(file)) < 1) {
        NUV_ERROR(QStringLiteral("Failed during ftell while determining the length of the file"));
    } else if (size >= INT_MAX) {
        NUV_ERROR(QStringLiteral("File %1 is too large to be read whole").arg(path));
    } else if ((data = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1))) == nullptr) {
        NUV_ERROR(QStringLiteral("Error in allocating memory"));
    } else if (std::fseek(file, 0, SEEK_SET) != 0) {
        NUV_ERROR(QStringLiteral("Failed during fseek to the start of the file"));
    } else {
        const size_t count = std::fread(data, 1, static_cast<size_t>(size), file);
        length = static_cast<int>(count);
        if (count != static_cast<size_t>(size)) {
            NUV_INFO(QStringLiteral("Length of the file read is : %1").arg(count));
        } else {
            buffer = data;
            // Ownership has passed to buffer; clearing data makes the std::free below do nothing
            // on this path while it still releases the memory after a failure.
            data = nullptr;
            result = 0;
        }
    }
    std::free(data);
    std::fclose(file);
    return result;
}

bool CGlobal::readTextFile(QString& text, const QString& path)
{
    QFile file(path);
    // A file that cannot be opened leaves text unchanged. Text mode turns CR LF line ends into LF.
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    text = stream.readAll();
    return true;
}

bool CGlobal::writeTextFile(const QString& text, const QString& path)
{
    // Only the part before the first zero character is written: "ab", a zero and "cd" give a file
    // of two bytes.
    const int zero = text.indexOf(QChar(0));
    const QByteArray utf8 = (zero < 0 ? text : text.left(zero)).toUtf8();
    // A file keeps the mode it had; a new one is readable by all.
    const std::string target = QFile::encodeName(path).toStdString();
    std::string error;
    if (!CAtomicFile::write(target, utf8.constData(), static_cast<size_t>(utf8.size()),
                            CAtomicFile::existingModeOr(target, 0644), error)) {
        NUV_ERROR(QStringLiteral("Failed to write the file %1").arg(path));
        return false;
    }
    return true;
}

// Returns 0 when at least one line was added, else 1. Lines are appended to what the list already
// holds; the count is kept apart so that earlier contents do not pass for success.
int CGlobal::readFileReadOnly(const QString& path, QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        NUV_INFO(QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return 1;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    int added = 0;
    while (!stream.atEnd()) {
        // simplified trims the ends and reduces inner runs of white space to one space: "  a   b "
        // becomes "a b". A line of blanks becomes empty and is dropped.
        const QString line = stream.readLine().simplified();
        if (!line.isEmpty()) {
            lines.append(line);
            ++added;
        }
    }
    if (added == 0) {
        NUV_INFO(QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
        return 1;
    }
    return 0;
}

bool CGlobal::removeFile(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    // A name that is already absent counts as removed. A link whose target is gone still counts as
    // present and is removed itself.
    if (!existsOrIsLink(QFileInfo(path))) {
        return true;
    }
    return QFile::remove(path);
}

bool CGlobal::makePath(QDir& base, QString& path)
{
    QString target;
    // A path equal to the base is taken as it stands. Joined as a relative path, "stage" under the
    // base "stage" would give "stage/stage".
    if (path == base.path()) {
        target = base.path();
    } else if (QDir::isRelativePath(path)) {
        target = base.filePath(path);
    } else {
        target = path;
    }
    return QDir().mkpath(target);
}

QString CGlobal::lastPathComponent(const QString& path)
{
    // "/a/b.txt" gives "b.txt", a name without a slash gives itself, and "/a/" gives an empty
    // string. split returns at least one piece, so last() has something to return.
    return path.split(QLatin1Char('/')).last();
}

bool CGlobal::removeDirectoryRecursively(const QString& path)
{
    const QFileInfo info(path);
    // Tested before isDir, which follows links: a link to a directory would otherwise be listed
    // through and its target emptied.
    if (info.isSymLink()) {
        return QFile::remove(path);
    }
    if (!info.isDir()) {
        return false;
    }
    return removeTree(path);
}

bool CGlobal::recreateDirectory(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        return false;
    }
    // Removing a link and making a directory in its place would take over the link's
    // name, and emptying it would empty where it leads: the caller resolves links first.
    if (QFileInfo(path).isSymLink()) {
        NUV_ERROR(QStringLiteral("Directory: %1 is a link. Not emptying it.").arg(printableText(path)));
        return false;
    }
    NUV_INFO(QStringLiteral("Directory: %1 exists. Deleting it.").arg(path));
    bool result = removeDirectoryRecursively(path);
    // If the directory is still there, some removal failed part way; emptying what remains is then
    // enough for success, and the directory keeps its place.
    if (!result && QFileInfo(path).isDir()) {
        result = emptyDirectory(path);
    }
    // Skipped when the directory survived and was emptied in place. mkdir resolves a relative name
    // against the process's current directory, so the path is first made absolute from gWorkDir.
    if (!QFileInfo(path).isDir()) {
        NUV_INFO(QStringLiteral("Directory: %1 does not exists. Recreating it.").arg(path));
        // One level, and never through whatever took the name meanwhile.
        if (::mkdir(QFile::encodeName(QDir(gWorkDir).absoluteFilePath(path)).constData(), 0777) != 0) {
            NUV_INFO(QStringLiteral("Unable to create Directory path: %1 .").arg(path));
        }
    }
    return result;
}

bool CGlobal::copyFileWithRetry(const QString& source, const QString& target, bool removeTargetFirst,
                                CFileCopy::Links links)
{
    // Comes before the removal below, so a missing source does not cost the caller the existing
    // target.
    if (!QFileInfo::exists(source)) {
        return false;
    }
    if (removeTargetFirst) {
        QFile::remove(target);
    }
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        const Copied copied = copyFile(source, target, links);
        // Success and refusal both end the loop at once; only an open failure leads to another
        // try.
        if (copied != Copied::No) {
            return copied == Copied::Yes;
        }
        // No pause after the last try: three failures wait twice, 4000 ms in all.
        if (attempt < kCopyAttempts) {
            sleepMilliseconds(kCopyRetryPauseMs);
        }
    }
    return false;
}

bool CGlobal::copyDirectoryWithRetry(const QString& source, const QString& target, const QStringList& nameFilters,
                                     bool recursive, bool makeExecutable, bool removeSource,
                                     const QStringList& exclusions, qint64 timeoutMs, bool* timedOut)
{
    if (source.isEmpty()) {
        return false;
    }
    // Opened once, without following a link: on a mounted image a linked source would
    // bring in whatever tree it names, and every name below is reached from here.
    const CSourceDirectory directory(bytesOf(source));
    if (!directory.isOpen()) {
        // A missing source returns false without a log line, since reportUnopened passes over
        // ENOENT.
        reportUnopened(source, directory.error());
        return false;
    }
    const TreeCopy how{NameFilter(nameFilters), recursive, makeExecutable, removeSource, timedOut};
    return copyInto(directory, source, target, how, exclusions, timeoutMs);
}

// Adds to total without resetting it, so one variable can gather several trees. Directory entries
// count here as well as files, at all depths.
void CGlobal::accumulateFileSizes(const QString& directory, const QStringList& nameFilters, qint64& total)
{
    if (directory.isEmpty()) {
        return;
    }
    const CSourceDirectory tree(bytesOf(directory));
    addSizes(tree, NameFilter(nameFilters), true, true, total);
}

// Counts regular files alone, hidden ones left out, as the copy does with the same filters and
// recursion. It takes no exclusions, so names a copy would exclude are included.
qint64 CGlobal::copiedSize(const QString& source, const QStringList& nameFilters, bool recursive)
{
    qint64 total = 0;
    if (!source.isEmpty()) {
        const CSourceDirectory tree(bytesOf(source));
        addSizes(tree, NameFilter(nameFilters), false, recursive, total);
    }
    return total;
}

void CGlobal::removeStaleTemporaryFiles()
{
    // The program's own directories, where every such name is one of its writes; in the
    // shared runtime directory only the pid file's.
    const QString pidFile = linuxServicePidFilePath();
    const struct
    {
        QString directory;
        std::vector<std::string> targets;
    } places[] = {
        {CRootPath::path(QStringLiteral("/opt/nuv/vital")), {}},
        {CRootPath::path(QStringLiteral("/opt/nuv/tmp")), {}},
        {CRootPath::path(QStringLiteral("/opt/nuv/data")), {}},
        {QFileInfo(pidFile).absolutePath(), {QFileInfo(pidFile).fileName().toStdString()}},
    };
    for (const auto& place : places) {
        // The age limit keeps temporaries of a write that may still be running, in this process or
        // another.
        for (const std::string& path : CAtomicFile::removeStaleTemporaries(
                 QFile::encodeName(place.directory).toStdString(), place.targets, kStaleTemporarySeconds)) {
            NUV_INFO(QStringLiteral("Removed %1, left by a write that was interrupted")
                         .arg(QFile::decodeName(path.c_str())));
        }
    }
}

QString CGlobal::linuxServicePidFilePath()
{
    return CRootPath::path(kServicePidFile);
}

bool CGlobal::writeLinuxServicePidToFile()
{
    NUV_INFO(QStringLiteral("ZQTools: writeLinuxServicePidToFile\n"));
    // Atomic, so a reader never sees an empty or partial process id.
    const QString path = linuxServicePidFilePath();
    const std::string pid = std::to_string(static_cast<long long>(::getpid()));
    std::string error;
    if (!CAtomicFile::write(QFile::encodeName(path).toStdString(), pid, 0644, error)) {
        NUV_ERROR(QStringLiteral("Failed to write the service pid file %1").arg(path));
        return false;
    }
    return true;
}

void CGlobal::deleteLinuxServicePidFile()
{
    NUV_INFO(QStringLiteral("ZQTools: deleteLinuxServicePidFile\n"));
    // A second service started meanwhile owns the file now: its pid file stays.
    qint64 pid = 0;
    // A file without a readable number yields true and 0. As no process has the id 0 for itself
    // here, such a file is kept as another's.
    if (!readLinuxServicePidFromFile(pid)) {
        return;
    }
    const QString path = linuxServicePidFilePath();
    if (pid != static_cast<qint64>(::getpid())) {
        NUV_INFO(QStringLiteral("The service pid file %1 holds the id %2 of another process; it is kept")
                     .arg(path)
                     .arg(pid));
        return;
    }
    QFile::remove(path);
}

bool CGlobal::readLinuxServicePidFromFile(qint64& pid)
{
    QFile file(linuxServicePidFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    bool ok = false;
    // Only the first line counts: "4711\n" gives 4711. Text that is no number gives 0, and the
    // result is still true, because true says only that the file could be opened.
    const qint64 value = file.readLine().trimmed().toLongLong(&ok);
    pid = ok ? value : 0;
    return true;
}
