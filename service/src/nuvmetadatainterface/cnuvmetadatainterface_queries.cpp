// Questions about the schedule, the queued-update mode and the staging directory, and
// the requests the facade passes on to the controller side so that callers need only it.
#include "cnuvmetadatainterface.h"

#include "cjsoninterface.h"
#include "clogger.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "cstagingpathrule.h"
#include "namespacename.h"
#include "statuscode.h"

#include <QDir>

namespace {

const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kStagingPathValid = QStringLiteral("IsStagingPathValid");
const QString kMessageId = QStringLiteral("MessageID");

// Relative paths behind the current directory, "." and ".." resolved, doubled and
// trailing slashes gone; links stay as they are.
QString absoluteForm(const QString& path)
{
    // With "/opt/nuv" as current directory, "stage" gives "/opt/nuv/stage", and
    // "/var//nuv/../stage/" gives "/var/stage". An empty text gives the current directory itself.
    // The work is done on the text, so the path need not exist.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().filePath(path));
}

} // namespace

// ---- Schedule ----

QString CNUVMetadataInterface::getScheduleOptions()
{
    return m_jsonInterface->getScheduleOptions();
}

int CNUVMetadataInterface::getScheduleStatus()
{
    // The schedule getters ask the local store alone, so their answer is as recent as the last
    // synchronisation. syncTQToZQTools is what carries the controller's schedule status into the
    // store.
    return m_jsonInterface->getScheduleState();
}

bool CNUVMetadataInterface::isScheduleWaiting()
{
    return m_jsonInterface->isSchedulePending();
}

QString CNUVMetadataInterface::getScheduleStatusDisplayText()
{
    return m_jsonInterface->scheduleStateText();
}

QString CNUVMetadataInterface::scheduleStatusToString(int code)
{
    return CJsonInterface::scheduleStatusName(code);
}

QString CNUVMetadataInterface::getScheduledDateTime()
{
    const QString when = m_jsonInterface->getScheduledDateTime();
    // An empty answer is logged but still returned, so callers have to handle the empty text
    // themselves.
    if (when.isEmpty()) {
        NUV_ERROR(QStringLiteral("Unable to read scheduled date-time from DB"));
    }
    return when;
}

QString CNUVMetadataInterface::getCurrentControllerTime()
{
    QString etag;
    const QString now = m_rvxInterface->getCurrentControllerTime(etag);
    if (now.isEmpty()) {
        NUV_ERROR(QStringLiteral("Unable to query current Ombrix time from DB"));
    }
    return now;
}

QString CNUVMetadataInterface::getOperationMode()
{
    // The result code is dropped, and the mode stays empty unless the interface fills it in. The
    // log line below is written in either case.
    QString mode;
    (void)m_rvxInterface->getOperationMode(mode);
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("operation mode: %1").arg(mode));
    return mode;
}

// ---- Queued update ----

int CNUVMetadataInterface::checkQueuedUpdateMode()
{
    const int state = m_rvxInterface->checkQueuedUpdateMode();
    // Only 1 counts as a failure here. It is logged and then returned like any other state, so
    // callers must not take 1 for a mode.
    if (state == 1) {
        NUV_ERROR(QStringLiteral("Unable to check update mode from RVX"));
    }
    return state;
}

int CNUVMetadataInterface::getQueuedUpdateState()
{
    return m_rvxInterface->getQueuedUpdateState();
}

bool CNUVMetadataInterface::isQueuedUpdateActive()
{
    return m_rvxInterface->isQueuedUpdateActive();
}

bool CNUVMetadataInterface::hasTaskQueueEntries()
{
    return m_rvxInterface->hasTaskQueueEntries();
}

// ---- Controller firmware and credentials ----

int CNUVMetadataInterface::checkControllerVersion()
{
    // The version check and the credential calls go one level deeper, to the adapter held by the
    // controller interface. It is dereferenced without a test, so the interface must have its
    // adapter before any of them is called.
    return m_rvxInterface->adapter()->checkFirmwareVersion(QString());
}

int CNUVMetadataInterface::getControllerFirmwareVersion(int& generation, float& version, bool withoutObject)
{
    return m_rvxInterface->getFirmwareVersion(generation, version, QString(), withoutObject);
}

void CNUVMetadataInterface::setControllerCredentials(const QString& userName, const QString& password)
{
    m_rvxInterface->adapter()->setCredentials(userName, password);
}

int CNUVMetadataInterface::saveControllerCredentials(const QString& userName, const QString& password)
{
    return m_rvxInterface->adapter()->saveOmbrixCredentials(userName, password);
}

int CNUVMetadataInterface::loadControllerCredentials()
{
    return m_rvxInterface->adapter()->loadOmbrixCredentials();
}

int CNUVMetadataInterface::removeControllerCredentials()
{
    return m_rvxInterface->adapter()->removeCredentials();
}

// ---- Other forwarders ----

bool CNUVMetadataInterface::isManagedByGlm()
{
    return m_rvxInterface->isManagedByGlm();
}

bool CNUVMetadataInterface::isManagedByTrovane()
{
    return m_rvxInterface->isManagedByTrovane();
}

bool CNUVMetadataInterface::validateTQSettings()
{
    return m_rvxInterface->validateTQSettings();
}

int CNUVMetadataInterface::syncTaskSettingsFromTQ()
{
    return m_rvxInterface->syncTaskSettingsFromTQ();
}

int CNUVMetadataInterface::syncTaskSettingsToTQ(int index)
{
    return m_rvxInterface->syncTaskSettingsToTQ(index);
}

int CNUVMetadataInterface::gatherOfflineLogs(const QString& stagingDirectory, const QString& state)
{
    return m_rvxInterface->gatherOfflineLogs(stagingDirectory, state);
}

int CNUVMetadataInterface::writeOfflineLogChunks(int count, const QString& stagingDirectory, const QString& archivePath,
                                                 const QStringList& existingKeys)
{
    return m_rvxInterface->writeOfflineLogChunks(count, stagingDirectory, archivePath, existingKeys);
}

void CNUVMetadataInterface::resetOfflineLogChunkCount()
{
    m_rvxInterface->resetOfflineLogChunkCount();
}

bool CNUVMetadataInterface::isTQDataInitialised()
{
    return m_jsonInterface->isTQDataInitialised();
}

// ---- Staging directory ----

bool CNUVMetadataInterface::checkStagingDirectory(QString& path)
{
    // The outcome is given by the return value and the path together. False with the path
    // untouched means the stored text was refused or absent; false with the path set means an
    // allowed directory that does not exist yet. ensureStagingDirectory relies on that difference,
    // so the path must not be assigned any earlier.
    bool found = false;
    // The path is taken from the local program document, not from the controller, so a change made
    // there counts only after a synchronisation.
    const QString stored = getZQToolsNamespace().getString(kStagingDirectory, found);
    if (!found) {
        NUV_ERROR(QStringLiteral("Staging dir path from zqnuv namespace could not be fetched"));
        return false;
    }
    const QString absolute = absoluteForm(stored);
    NUV_INFO(QStringLiteral(" Staging dir path is %1 and absolute path of staging dir is %2").arg(stored, absolute));
    // Comparing with the cleaned form rejects more than relative paths: "/var/stage/" becomes
    // "/var/stage" and is refused although it is absolute. An empty stored text fails here too,
    // because it turns into the current directory.
    if (absolute != stored) {
        NUV_ERROR(QStringLiteral("Staging dir path %1 is not an absolute path").arg(stored));
        return false;
    }
    // The page is written from outside the host; never stage into (or empty) a system tree.
    const QString refusal = CStagingPathRule::refusal(stored);
    if (!refusal.isEmpty()) {
        NUV_ERROR(QStringLiteral("Staging dir path %1 is not allowed: %2").arg(stored, refusal));
        return false;
    }
    // The rule judges the stored text, while the existence test and the caller's later creation
    // use the host form. The two must not be mixed up.
    path = CStagingPathRule::hostPath(stored);
    // QDir::exists is true for directories only, so a plain file at this path is reported as
    // missing.
    const bool exists = QDir(path).exists();
    if (!exists) {
        NUV_INFO(QStringLiteral("Staging dir path %1 does not exist").arg(path));
    }
    return exists;
}

void CNUVMetadataInterface::ensureStagingDirectory()
{
    const QString failed = messageIdName(SC_StagingDirectoryValidationFailed);
    // Has to start empty: after a failed check, an empty path is the sign that the stored text was
    // refused and nothing may be created.
    QString path;
    if (!checkStagingDirectory(path)) {
        bool made = false;
        // Creation is tried only for a path that the check has let through. A path with a leading
        // backslash is turned away as well.
        if (path.isEmpty() || path.startsWith(QLatin1Char('\\'))) {
            NUV_ERROR(QStringLiteral("Staging dir path %1 is not valid").arg(path));
        } else {
            made = CStagingPathRule::create(path);
            if (!made) {
                NUV_ERROR(QStringLiteral("Creation of staging dir %1 failed").arg(path));
            }
        }
        // Reached by a refused path and by a failed creation alike. The results of both writes are
        // dropped, so the failure is recorded only as far as those writes succeed.
        if (!made) {
            (void)setString(NamespaceName::Settings, kMessageId, failed);
            (void)setBool(NamespaceName::ZQNUV, kStagingPathValid, false);
            return;
        }
    }
    // Runs for a directory that already existed and for one just made. If the flag cannot be
    // written, the method stops here and an earlier failure message stays in place.
    if (setBool(NamespaceName::ZQNUV, kStagingPathValid, true) != 0) {
        NUV_ERROR(QStringLiteral("Failed to update the staging dir path validity flag in RVX"));
        return;
    }
    // Clears the message only if it is the one this method sets, ignoring case; any other message
    // id belongs to someone else and is kept. The write sits behind the && so that it does not run
    // when there is nothing to clear.
    if (getString(NamespaceName::Settings, kMessageId).compare(failed, Qt::CaseInsensitive) == 0 &&
        setString(NamespaceName::Settings, kMessageId, QString()) != 0) {
        NUV_ERROR(QStringLiteral("Failed to update the messageid field in RVX"));
    }
}

// ---- Inventory and message ids ----

int CNUVMetadataInterface::clearSystemInventory()
{
    // A failure on the controller shows up only in the log, since the return value speaks for the
    // local store alone.
    if (m_rvxInterface->clearSystemInventory() != 0) {
        NUV_ERROR(QStringLiteral("Unable to clear System Inventory in RVX"));
    }
    return m_jsonInterface->resetSystemInventory();
}

QStringList CNUVMetadataInterface::collectMessageIds(const HIntentList& list)
{
    return CRVXInterface::collectMessageIds(list);
}
