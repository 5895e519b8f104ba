/*
 * Finds an install set on a USB mount, copies the files it names from the boot media into a fixed
 * staging directory and passes them one by one to a step that logs them, pausing where the set
 * asks for it. execute runs the offline check, mount search, parsing, copy and hand-over in this
 * order, and a failure up to the copy ends the run with a log entry. The parsed entries drive both
 * the copy and the hand-over, so the filters in parseInstallSet decide what is touched at all.
 */
#include "chighsecurityofflinedeploycommandexecutor.h"

#include "ceventwait.h"
#include "cglobal.h"
#include "chintentjson.h"
#include "cisomounter.h"
#include "crootpath.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const char kInstallSetFile[] = "installset.json";
// Two hours for the copy from the boot media, counted from the copy's start.
const qint64 kCopyTimeoutMs = 7200000;
// Long waits are slept in pieces the application's wait can take.
const qint64 kWaitSliceMs = 3600000;

// Qualifies an item only when its single updater is the runtime agent and its command is the
// update, both in any letter case: "applyupdate" passes, while a list of RuntimeAgent and a second
// updater does not.
bool isRuntimeAgentItem(const CHIntent& item)
{
    bool found = false;
    const QStringList updatableBy = item.getStringList(QStringLiteral("UpdatableBy"), found);
    bool hasCommand = false;
    const QString command = item.getString(QStringLiteral("Command"), hasCommand);
    return hasCommand && updatableBy.size() == 1 &&
           updatableBy.first().compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0 &&
           command.compare(QLatin1String("ApplyUpdate"), Qt::CaseInsensitive) == 0;
}

} // namespace

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_offlineFlag(offlineFlag)
{
}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (!m_offlineFlag) {
        NUV_INFO(QStringLiteral("This command is not supported; it is supported only in offline mode"));
    }
    return m_offlineFlag;
}

QString CHighSecurityOfflineDeployCommandExecutor::bootMediaDirectory()
{
    return CRootPath::path("/mnt/boot");
}

QString CHighSecurityOfflineDeployCommandExecutor::stagingDirectory()
{
    return CRootPath::path("/var/tmp/nuv/stagingdirectory");
}

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return 1;
    }
    QString mountPoint;
    if (!CIsoMounter::getUsbMountPoints(mountPoint, QStringList(QLatin1String(kInstallSetFile)))) {
        NUV_ERROR(QStringLiteral("Unable to detect floppy mount location"));
        return 1;
    }
    // The search can succeed and still leave the mount point empty, when no mount holds the file;
    // that case gets a message of its own.
    if (mountPoint.isEmpty()) {
        NUV_ERROR(QStringLiteral("Could not find the %1 file in all available mount paths")
                      .arg(QLatin1String(kInstallSetFile)));
        return 1;
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Floppy mounted at %1").arg(mountPoint));

    const QString path = mountPoint + QLatin1Char('/') + QLatin1String(kInstallSetFile);
    QList<InstallSetEntry> entries;
    parseInstallSet(path, entries);
    // The parser gives no reason for an empty list, so the file is read once more just to tell an
    // unreadable file from one without usable items.
    if (entries.isEmpty()) {
        QString text;
        if (!CGlobal::readTextFile(text, path)) {
            NUV_ERROR(QStringLiteral("Could not read the file %1").arg(path));
        } else {
            NUV_ERROR(
                QStringLiteral("No component found in installset.json or error while parsing file; file content: %1")
                    .arg(CGlobal::printableText(text)));
        }
        return 1;
    }
    // Has to come before the hand-over, which looks for the files in the staging directory alone.
    if (!copyComponents(entries)) {
        NUV_ERROR(QStringLiteral("Unable to copy folder"));
        return 1;
    }
    deployEntries(entries);
    // Nothing was installed, whatever was handed on.
    return 1;
}

void CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(const QString& path, QList<InstallSetEntry>& entries)
{
    QString text;
    if (!CGlobal::readTextFile(text, path)) {
        return;
    }
    const HSharedPtr root = CHIntentJson::parseJson(text);
    if (root.isNull()) {
        return;
    }
    bool found = false;
    const HIntentList sequence = root->getObjectList(QStringLiteral("Sequence"), found);
    for (const HSharedPtr& item : sequence) {
        // The null test must stand first, since the helper takes the item by reference.
        if (item.isNull() || !isRuntimeAgentItem(*item)) {
            continue;
        }
        InstallSetEntry entry;
        bool hasName = false;
        entry.fileName = item->getString(QStringLiteral("Filename"), hasName);
        // Items are skipped without a message here and below; the rest of the sequence is still
        // taken.
        if (!hasName || !isPlainFileName(entry.fileName)) {
            continue;
        }
        bool hasParameters = false;
        entry.executionParameters = item->getString(QStringLiteral("ExecutionParameters"), hasParameters);
        // The member has to be present, but its text may be empty.
        if (!hasParameters) {
            continue;
        }
        bool hasWait = false;
        const QString wait = item->getString(QStringLiteral("WaitTimeSeconds"), hasWait);
        // The wait is stored as text. Text that is no number or exceeds an int gives 0: "90" is
        // 90, "90s" is 0. A negative number is kept here and turned into no wait by
        // waitMilliseconds.
        entry.waitSeconds = hasWait ? wait.toInt(nullptr, 10) : 0;
        entries.append(entry);
    }
}

bool CHighSecurityOfflineDeployCommandExecutor::isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    // Refusing the slash also stops names such as "../a.bin", while "..a" remains a valid plain
    // name.
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') ||
               c.isNull();
    });
}

qint64 CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(const InstallSetEntry& entry)
{
    // Widened before the multiplication: 3000000 seconds are 3000000000 milliseconds, more than a
    // 32-bit int holds.
    return entry.waitSeconds > 0 ? static_cast<qint64>(entry.waitSeconds) * 1000 : 0;
}

QString CHighSecurityOfflineDeployCommandExecutor::sourceDirectory()
{
    const QString boot = bootMediaDirectory();
    const QString packages = boot + QStringLiteral("/packages");
    // Looked up on each call. The fallback is not tested for existence here, so a missing one
    // shows up only in the copy.
    return QFileInfo(packages).isDir() ? packages : boot + QStringLiteral("/zq/swpackages");
}

bool CHighSecurityOfflineDeployCommandExecutor::copyComponents(const QList<InstallSetEntry>& entries)
{
    const QString source = sourceDirectory();
    const QString staging = stagingDirectory();
    QStringList names;
    // An old staged file is removed only when the boot media holds a file to replace it; the name
    // joins the copy filter either way.
    for (const InstallSetEntry& entry : entries) {
        names.append(entry.fileName);
        // The copy never overwrites: a copy left by an earlier run would fail this one.
        if (QFileInfo(source + QLatin1Char('/') + entry.fileName).isFile()) {
            (void)CGlobal::removeFile(staging + QLatin1Char('/') + entry.fileName);
        }
    }
    // Restarted directly before the copy, because the time limit counts from this shared
    // stopwatch.
    gStagingStopwatch.start();
    return CGlobal::copyDirectoryWithRetry(source, staging, names, false, false, false, QStringList(), kCopyTimeoutMs);
}

void CHighSecurityOfflineDeployCommandExecutor::deployEntries(const QList<InstallSetEntry>& entries)
{
    const QString staging = stagingDirectory();
    for (const InstallSetEntry& entry : entries) {
        // A missing file costs only its own entry: it is logged and skipped together with its
        // wait, and the next one follows.
        if (!QFileInfo::exists(staging + QLatin1Char('/') + entry.fileName)) {
            NUV_ERROR(QStringLiteral("Component %1 do not exist in the staging directory").arg(entry.fileName));
            continue;
        }
        // Splits at each single blank and keeps empty parts, so two blanks in a row yield an empty
        // parameter and an empty text yields a list with one empty string.
        deployComponent(staging, entry.fileName, entry.executionParameters.split(QLatin1Char(' ')));
        const qint64 milliseconds = waitMilliseconds(entry);
        if (milliseconds > 0) {
            NUV_INFO(
                QStringLiteral("Waiting %1 seconds after component %2").arg(entry.waitSeconds).arg(entry.fileName));
            wait(milliseconds);
        }
    }
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString& stagingDirectory,
                                                                const QString& fileName, const QStringList& parameters)
{
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Deploying component (%1) with parameters (%2)")
                .arg(fileName, parameters.join(QLatin1Char(' '))));
    NUV_INFO(QStringLiteral("Component %1 was copied to %2 and not installed").arg(fileName, stagingDirectory));
}

void CHighSecurityOfflineDeployCommandExecutor::wait(qint64 milliseconds)
{
    // Sleeps at most one slice per round: 9000000 ms become 3600000, 3600000 and 1800000, after
    // which left is negative and the loop ends. The minimum is taken before the cast, so the value
    // fits an int.
    for (qint64 left = milliseconds; left > 0; left -= kWaitSliceMs) {
        CEventWait::sleepMs(static_cast<int>(std::min(left, kWaitSliceMs)));
    }
}
