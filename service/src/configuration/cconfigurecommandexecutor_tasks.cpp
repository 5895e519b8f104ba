// The configuration run of the configure command: the pending tasks in their order,
// each script fetched from the BLOB store, joined, checked against its signature and run.
#include "cconfigurecommandexecutor.h"

#include "cglobal.h"
#include "crootpath.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "cscriptsignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QRegExp>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

const char kPython[] = "python";
const char kBlobOperation[] = "zqrimbo";
const char kRunning[] = "Running";
const char kSuccess[] = "Success";

// Compares the whole text without regard to case and without trimming: "bios" equals "BIOS", "
// BIOS" does not.
bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Null in gives null out, so a chain such as child(child(item, "Properties"), "TaskResults") needs
// one null check at its end. The found flag is dropped: callers judge by the pointer alone.
HSharedPtr child(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? HSharedPtr() : object->getObject(QString::fromLatin1(name), found);
}

// A null object reads as an empty text. The found flag is dropped here too, so runConfiguration,
// which must know whether "Type" was present, calls getString itself.
QString text(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? QString() : object->getString(QString::fromLatin1(name), found);
}

// The one test that separates the two types; scriptOf and runConfigureScript treat whatever is not
// "STORAGE" as BIOS.
bool isStorage(const QString& type)
{
    return sameWord(type, CConfigureCommandExecutor::kStorageType);
}

// The joined script's name, which its chunks' names begin with.
QString scriptOf(const QString& type)
{
    return QString::fromLatin1(isStorage(type) ? CConfigureCommandExecutor::kStorageScript
                                               : CConfigureCommandExecutor::kBiosScript);
}

// Exit codes of the BIOS script and the message id each one puts into the task's results. 0 is
// absent because runConfigureScript handles success before it looks here.
const struct
{
    int code;
    const char* id;
} kBiosExitCodes[] = {
    {1, "BiosSettingFailLoadSettingsBlob"}, {2, "BiosSettingFailLoadCurrentSettings"},
    {3, "BiosSettingFailApplySettings"},    {4, "BiosSettingFailValidateSettings"},
    {101, "BiosSettingInternalError"},      {201, "BiosWriteResultToBlobFailed"},
};

// The same for the storage script. 16 is absent because runConfigureScript takes it as a success
// for this type; a code without an entry, such as 12, gets the general id of exitCodeToMessageId.
const struct
{
    int code;
    const char* id;
} kStorageExitCodes[] = {
    {1, "LssStorageSettingFailLoadSettingsBlob"},
    {2, "LssFailEstablishInitialState"},
    {3, "LssFailEstablishReadControllerNode"},
    {4, "LssMismatchConfigurationsNotSupportedEncryption"},
    {5, "LssReinitializeControllerFailed"},
    {6, "LssInternalError"},
    {7, "LssMultipleLogicalDrives"},
    {8, "LssMismatchGuid"},
    {9, "LssMismatchConfigurationsNotSupported"},
    {10, "LssLogicalDriveAddFailed"},
    {11, "LssSetPriorityNoneFailed"},
    {13, "LssInternalErrorDuringExecution"},
    {14, "LssWriteResultToBlobFailed"},
    {15, "LssMismatchConfigurationsNotSupportedAcuDrivetype"},
    {111, "LssSetPriorityPrimaryFailed"},
    {170, "LssNoLogicalDriveResent"},
    {171, "LssVarnelMismatchGuid"},
    {173, "LssUnableDeleteLogicalDrive"},
};

} // namespace

// Works in two passes: the first indexes the usable tasks by "Order", the second runs them in
// ascending order. The map keeps each task's index in m_tasks, because updateTaskState writes by
// that index. With the orders 2, 1, 2 at indexes 0, 1, 2, index 1 runs first and then index 2;
// index 0 is not run.
int CConfigureCommandExecutor::runConfiguration()
{
    m_tasks = readTasks();
    // By "Order": a later item of the same order replaces the earlier one.
    QMap<int, QPair<QString, int>> order;
    for (int p = 0; p < m_tasks.size(); ++p) {
        const HSharedPtr settings = child(child(m_tasks.at(p), "Properties"), "BaselineSettings");
        if (settings.isNull()) {
            continue;
        }
        bool hasType = false;
        bool hasOrder = false;
        const QString type = settings->getString(QStringLiteral("Type"), hasType);
        const int position = settings->getInt(QStringLiteral("Order"), hasOrder);
        // An item without a type or an order cannot be placed in the sequence and is left out; it
        // does not fail the run.
        if (hasType && hasOrder) {
            order.insert(position, qMakePair(type, p));
            NUV_INFO(QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(p));
        }
    }
    // No usable task at all is a failure, whereas tasks that exist but are of a type not requested
    // end in 0 below.
    if (order.isEmpty()) {
        return 1;
    }
    for (auto entry = order.constBegin(); entry != order.constEnd(); ++entry) {
        const QString& type = entry.value().first;
        int outcome = 0;
        if (sameWord(type, kBiosType) && m_biosFlag) {
            outcome = runConfigurationTask(entry.value().second);
        }
        if (isStorage(type) && m_localStorageFlag) {
            outcome = runConfigurationTask(entry.value().second);
        }
        // The first failure ends the run; the tasks after it are not started and this loop leaves
        // their states as they were.
        if (outcome != 0) {
            return outcome;
        }
    }
    return 0;
}

// The gate before a script is run: only a task in state "Pending" goes on. A bad index or missing
// objects return 1 without a state being written, since the place to write it may not exist.
int CConfigureCommandExecutor::runConfigurationTask(int position)
{
    if (position < 0 || position >= m_tasks.size()) {
        return 1;
    }
    const HSharedPtr properties = child(m_tasks.at(position), "Properties");
    if (properties.isNull()) {
        NUV_INFO(QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    const HSharedPtr results = child(properties, "TaskResults");
    const HSharedPtr settings = child(properties, "BaselineSettings");
    if (results.isNull() || settings.isNull()) {
        NUV_INFO(QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return 1;
    }
    const QString type = text(settings, "Type");
    // A task that already ran reads "Activated", "Failed" or "Running" and is skipped with 0, so
    // repeating the command does not run it again and the tasks after it still get their turn.
    if (!sameWord(text(results, "TaskState"), "Pending")) {
        output(QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type), false,
               true, OK_INFO, AK_NONE);
        return 0;
    }
    NUV_INFO(QStringLiteral("Updating Task State to Running for %1").arg(type));
    // Saved before the fetch starts, so the task page shows the task as running while the script
    // may take up to 75 minutes. The empty id clears the message of an earlier outcome.
    updateTaskState(position, QString(), 1);
    return runConfigureScript(properties, position);
}

// Writes the state and returns 1, so that a caller can end with "return failTask(...)". It prints
// nothing; callers that want the id on the console call output themselves.
int CConfigureCommandExecutor::failTask(int position, const QString& messageId)
{
    updateTaskState(position, messageId, 2);
    return 1;
}

// Takes one task from its program name to a final state. The order is binding: names checked,
// directory prepared, old files removed, chunks fetched and joined, signature verified, script
// run. Once the settings are read, each failing step ends through failTask, so the task does not
// stay "Running".
int CConfigureCommandExecutor::runConfigureScript(const HSharedPtr& properties, int position)
{
    const HSharedPtr settings = child(properties, "BaselineSettings");
    if (settings.isNull()) {
        return 1;
    }
    const QString program = text(settings, "ProgramName");
    // "/ns/biosActuatorZIP" splits into "", "ns" and "biosActuatorZIP": the last part is the
    // script, the one before it the namespace. With two parts, as in "x/biosActuatorZIP", there is
    // no namespace, the listing stays empty and the task ends with ScriptReadFromBlobFailed. Split
    // gives at least one part even for an empty text, so last() has an element.
    const QStringList parts = program.split(QLatin1Char('/'));
    const QString scriptName = parts.last();
    const QString blobNamespace = parts.size() >= 3 ? parts.at(parts.size() - 2) : QString();
    // Both become a file name and a BLOB-store argument: nothing but a plain name.
    if (parts.size() < 2 || !isPlainName(scriptName) || (parts.size() >= 3 && !isPlainName(blobNamespace))) {
        if (parts.size() >= 2) {
            NUV_ERROR(QStringLiteral("The script %1 is not named by plain names; it is not fetched").arg(program));
        }
        const QString id = QStringLiteral("InvalidConfigureScript");
        output(id, false, true, OK_INFO, AK_NONE);
        return failTask(position, id);
    }
    // Reduced to one of the two constants, whatever case the settings use; the exact comparison
    // after the script's end relies on this.
    const QString type = isStorage(text(settings, "Type")) ? QLatin1String(kStorageType) : QLatin1String(kBiosType);
    const QString readFailed = QStringLiteral("ScriptReadFromBlobFailed");
    const QString directory = prepareConfigureDirectory();
    if (directory.isEmpty()) {
        output(readFailed, false, true, OK_INFO, AK_NONE);
        return failTask(position, readFailed);
    }
    // Must come before the fetch: copyFromDataStore accepts a chunk when its file exists, so a
    // leftover of an earlier run could otherwise pass for a fresh one.
    removeEarlierScript(directory, type, scriptName);

    QString listing;
    if (!blobNamespace.isEmpty()) {
        QByteArray reply;
        (void)blob(QStringLiteral("--list --namespace %1").arg(blobNamespace), reply);
        // The reply may carry bytes after a terminating NUL; only the text before it is searched
        // for names. The result of the listing is not checked, as a reply without chunk names
        // fails in aggregateChunks.
        const int end = reply.indexOf('\0');
        listing = QString::fromUtf8(end < 0 ? reply : reply.left(end));
    }
    QStringList chunkPaths;
    bool readAll = true;
    for (const QString& chunk : chunkNames(listing, type)) {
        const QString path = copyFromDataStore(chunk, directory);
        // One missing chunk fails the whole script, though the remaining ones are still fetched.
        // The names need no isPlainName check: chunkNames yields only the fixed script name
        // followed by digits.
        readAll = readAll && !path.isEmpty();
        chunkPaths.append(path);
    }
    // aggregateChunks answers true on failure, and is not called when a chunk is missing, so an
    // incomplete script is not joined.
    if (!readAll || aggregateChunks(type, directory, chunkPaths)) {
        output(readFailed, false, true, OK_INFO, AK_NONE);
        return failTask(position, readFailed);
    }
    // True means refused. This check has to stay ahead of runScript and look at the same path; a
    // step that wrote to the file between the two would run bytes that were not verified.
    if (verifySignature(directory, scriptName)) {
        const QString id = QStringLiteral("SignatureValidationFailed");
        failTask(position, id);
        output(id, false, true, OK_INFO, AK_NONE);
        return 1;
    }
    const QString scriptPath = directory + scriptName;
    NUV_INFO(QStringLiteral("Running command %1 %2").arg(QLatin1String(kPython), scriptPath));
    int exitCode = -1;
    if (!runScript(directory, scriptPath, kScriptTimeLimitMs, exitCode)) {
        NUV_INFO(QStringLiteral("Unable to run configure script"));
        return failTask(position, QStringLiteral("UnableToRunScript"));
    }
    NUV_INFO(QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
    // 16 is a success for storage only; for BIOS it goes on to exitCodeToMessageId and becomes
    // IncorrectExitCodeForConfigure.
    if (exitCode == 0 || (exitCode == 16 && type == QLatin1String(kStorageType))) {
        updateTaskState(position, QLatin1String(kSuccess), 0);
        return 0;
    }
    return failTask(position, exitCodeToMessageId(exitCode, type));
}

// Virtual, so a subclass can replace the process start. What the script prints is collected and
// dropped; the task's outcome rests on the exit code alone.
bool CConfigureCommandExecutor::runScript(const QString& directory, const QString& scriptPath, int timeLimitMs,
                                          int& exitCode)
{
    QByteArray output;
    QByteArray error;
    return CGlobal::runProcessWithExitCode(directory, QLatin1String(kPython), {scriptPath}, output, error, exitCode,
                                           timeLimitMs);
}

int CConfigureCommandExecutor::blob(const QString& arguments, QByteArray& reply)
{
    QString etag;
    return m_rvxAdapter->performOperation(QLatin1String(kBlobOperation), arguments, reply, etag, CHIntent());
}

// The operation writes the file itself through "-f", so the reply is not used. Both a zero result
// and an existing regular file are required before the path is returned.
QString CConfigureCommandExecutor::copyFromDataStore(const QString& chunkName, const QString& directory)
{
    if (!chunkName.isEmpty()) {
        const QString path = directory + chunkName;
        QByteArray reply;
        const int rc = blob(QStringLiteral("--read --key %1 --namespace tmp -f %2").arg(chunkName, path), reply);
        if (rc == 0 && QFileInfo(path).isFile()) {
            return path;
        }
    }
    NUV_ERROR(QStringLiteral("Copying of file %1 from Blob failed").arg(chunkName));
    return QString();
}

// Finds the names by pattern, independent of the listing's layout: for BIOS, "biosActuatorZIP1
// biosActuatorZIP10 biosActuatorZIP1" gives biosActuatorZIP1 and biosActuatorZIP10. The digits are
// optional, so the bare script name counts as a chunk as well.
QStringList CConfigureCommandExecutor::chunkNames(const QString& listing, const QString& type)
{
    const QRegExp expression(QStringLiteral("(%1[0-9]*)").arg(scriptOf(type)), Qt::CaseSensitive);
    QStringList names;
    for (int at = expression.indexIn(listing, 0); at >= 0;
         at = expression.indexIn(listing, at + std::max(1, expression.matchedLength()))) {
        // A name listed twice (or cut from a longer one) would be joined twice.
        if (!names.contains(expression.cap(1))) {
            names.append(expression.cap(1));
        }
    }
    return names;
}

QStringList CConfigureCommandExecutor::orderChunks(const QStringList& chunkPaths)
{
    // The appliance signed the chunks joined in this order, so "10" comes before "2".
    QStringList ordered = chunkPaths;
    // QString's "<" compares code units, independent of the locale. A numeric or locale-aware sort
    // would join the same chunks into different bytes, and the signature would no longer match.
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

// Joins the chunks into the file named by scriptOf, while verifySignature and runScript open the
// name from the task's settings; the two names have to agree for the script to be found.
bool CConfigureCommandExecutor::aggregateChunks(const QString& type, const QString& directory,
                                                const QStringList& chunkPaths)
{
    const QString target = scriptOf(type);
    if (chunkPaths.isEmpty()) {
        NUV_ERROR(QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return true;
    }
    // A single chunk is left under its own name and nothing is written, so that name must already
    // be the script's.
    if (chunkPaths.size() == 1) {
        NUV_INFO(QStringLiteral("Aggregation of files not needed. Only a single file present"));
        return false;
    }
    const QStringList ordered = orderChunks(chunkPaths);
    // QSaveFile writes to a temporary file and replaces the target only on commit. A chunk that
    // bears the target's own name can therefore still be read during the join, and a failed join
    // leaves no partial script.
    QSaveFile joined(directory + target);
    bool written = joined.open(QIODevice::WriteOnly);
    for (const QString& path : ordered) {
        QFile chunk(path);
        written = written && chunk.open(QIODevice::ReadOnly);
        const QByteArray bytes = written ? chunk.readAll() : QByteArray();
        // Once written is false it stays false and later chunks are not opened. The error check
        // tells a failed read from an empty chunk, which readAll alone would not.
        written = written && chunk.error() == QFileDevice::NoError && joined.write(bytes) == bytes.size();
    }
    if (written && joined.commit()) {
        NUV_INFO(QStringLiteral("Aggregation of files done. File created in staging directory"));
        return false;
    }
    joined.cancelWriting();
    // The command in this message is not run; it shows the equivalent shell line, with the chunks
    // in join order.
    NUV_ERROR(QStringLiteral("Aggregation of chunks failed for %1. Command used is %2. Configure operation will fail")
                  .arg(target, QStringLiteral("%1 > %2").arg(ordered.join(QLatin1Char(' ')), directory + target)));
    return true;
}

// Looks for "<script name>.sig" and the public keys in the signature folder, which the staging run
// fills, so staging has to come first.
bool CConfigureCommandExecutor::verifySignature(const QString& directory, const QString& scriptName)
{
    const QString file = directory + scriptName;
    if (!QFileInfo(file).isFile()) {
        NUV_ERROR(QStringLiteral("The location does not have any public key files or unable to read the location"));
        return true;
    }
    const QString folder = CRootPath::path(kSignatureFolder);
    // Only Verified returns false. The other results, and one without a case of its own, end in
    // true, so an unexpected answer refuses the script.
    switch (CScriptSignature().verify(folder, folder + scriptName + QStringLiteral(".sig"), file)) {
    case CScriptSignature::Result::Verified:
        NUV_INFO(QStringLiteral("Verification of the file %1 completed successfully. Proceeding to configure the "
                                "device.")
                     .arg(scriptName));
        return false;
    case CScriptSignature::Result::NoKeys:
    case CScriptSignature::Result::ImportFailed:
        NUV_ERROR(QStringLiteral("Unable to import any public key files or unable to read the location"));
        return true;
    case CScriptSignature::Result::NotVerified:
        break;
    }
    NUV_ERROR(QStringLiteral("The GPG verification of the file %1 failed").arg(scriptName));
    return true;
}

// The same code means different things per type: 3 is BiosSettingFailApplySettings for BIOS but
// LssFailEstablishReadControllerNode for storage. A type other than BIOS is looked up in the
// storage table.
QString CConfigureCommandExecutor::exitCodeToMessageId(int exitCode, const QString& type)
{
    if (sameWord(type, kBiosType)) {
        for (const auto& entry : kBiosExitCodes) {
            if (entry.code == exitCode) {
                return QLatin1String(entry.id);
            }
        }
    } else {
        for (const auto& entry : kStorageExitCodes) {
            if (entry.code == exitCode) {
                return QLatin1String(entry.id);
            }
        }
    }
    return QStringLiteral("IncorrectExitCodeForConfigure");
}

// Changes the task's results in place and then sends the whole m_tasks list, not the one item. The
// list is sent even when the results were missing, and a failed save does not stop the run.
void CConfigureCommandExecutor::updateTaskState(int position, const QString& messageId, int state)
{
    if (position >= 0 && position < m_tasks.size()) {
        const HSharedPtr results = child(child(m_tasks.at(position), "Properties"), "TaskResults");
        if (!results.isNull()) {
            results->setString(QStringLiteral("MessageID"), messageId);
            results->setString(QStringLiteral("TaskState"), state == 0   ? QStringLiteral("Activated")
                                                            : state == 1 ? QLatin1String(kRunning)
                                                                         : QStringLiteral("Failed"));
        }
    }
    QString etag;
    (void)m_rvxInterface->setHIntentList(taskPage(), QStringLiteral("TaskSettings"), m_tasks, etag);
    // Needed only when the list went to "tasksettings"; with the flag set, it was written to
    // "tqtasksettings" directly.
    if (!m_serverSettingsFlag) {
        (void)m_rvxInterface->syncTaskSettingsToTQ(position);
    }
}

// exactMatch covers the whole text, so an empty name, a space or a "/" fails. "." and ".." consist
// of permitted characters and must be excluded by name.
bool CConfigureCommandExecutor::isPlainName(const QString& name)
{
    static const QRegExp plain(QStringLiteral("[A-Za-z0-9._-]+"));
    return name != QLatin1String(".") && name != QLatin1String("..") && plain.exactMatch(name);
}

// The final "/" is part of the contract: callers append file names directly.
QString CConfigureCommandExecutor::configureDirectory()
{
    return gWorkDir.absoluteFilePath(QStringLiteral("stagingdirectory")) + QStringLiteral("/configure/");
}

QString CConfigureCommandExecutor::prepareConfigureDirectory()
{
    const QString directory = configureDirectory();
    if (!QDir().mkpath(directory)) {
        NUV_ERROR(QStringLiteral("Unable to create the configure directory %1").arg(directory));
        return QString();
    }
    // The scripts that are checked and run lie here: a real directory only the program
    // reaches (the path without its final "/", so that a link there is not followed).
    const QByteArray native = QFile::encodeName(directory.left(directory.size() - 1));
    struct stat status = {};
    // mkpath also succeeds for a directory that already existed, so kind and owner are checked
    // here. chmod comes last and is reached only for a directory of this user; it narrows whatever
    // mode the directory had.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        ::chmod(native.constData(), 0700) != 0) {
        NUV_ERROR(QStringLiteral("The configure directory %1 is not a directory of this program's own").arg(directory));
        return QString();
    }
    return directory;
}

void CConfigureCommandExecutor::removeEarlierScript(const QString& directory, const QString& type,
                                                    const QString& scriptName)
{
    // Matches whole names only: "biosActuatorZIP" and "biosActuatorZIP12" go,
    // "biosActuatorZIP.bak" stays, and so do the other type's chunks.
    const QRegExp ownChunk(QStringLiteral("%1[0-9]*").arg(scriptOf(type)));
    QDir dir(directory);
    // Hidden is included because a plain script name may begin with a dot, System because Qt lists
    // broken links only with it.
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (ownChunk.exactMatch(name) || name == scriptName) {
            (void)CGlobal::removeFile(dir.filePath(name));
        }
    }
}
