/*
 * Carries an update request and its progress between the TQ settings page, cached in
 * m_tqSettingsNS, and the program's own "Settings" namespace, cached in m_settingsNS. In one
 * direction syncTQToZQTools decides whether a request on the page may be taken and takeTQRequest
 * copies it into the settings. In the other, syncZQToolsToTQ compares a fresh read of the page
 * with the cached one and reports state or message IDs back through syncInstallStateToTQ or
 * syncMessageIdToTQ. updateOperationRequestor settles who owns the operation, and syncZQToolsToTQ
 * sends nothing unless that owner is "ZQTrovane". The functions read the cached objects directly,
 * so a cache has to be refreshed before they are called.
 */
#include "crvxinterface.h"

#include "cjsondocumentfile.h"
#include "clogger.h"
#include "crvxadapter.h"
#include "namespacename.h"
#include "statuscode.h"

namespace {

const char kBaselinePageUri[] = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
const char kTrovane[] = "ZQTrovane";
const char kOsAdministrator[] = "OS Administrator";
const int kMessageListLength = 10;

// Compares the whole word and ignores case: "pending" equals "Pending", while
// "InstalledPendingReboot" does not.
bool isWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A missing member reads as an empty string, the same as an empty value. Callers that must tell
// the two apart ask hasMember first, as syncInstallStateToTQ does for "MessageID".
QString text(const CHIntent& object, const char* member)
{
    bool found = false;
    const QString value = object.getString(QLatin1String(member), found);
    return found ? value : QString();
}

// Gives a null pointer when the member is missing, so the result needs an isNull check before it
// is dereferenced.
HSharedPtr child(const CHIntent& object, const char* member)
{
    bool found = false;
    const HSharedPtr value = object.getObject(QLatin1String(member), found);
    return found ? value : HSharedPtr();
}

HIntentList objectList(const CHIntent& object, const char* member)
{
    bool found = false;
    const HIntentList value = object.getObjectList(QLatin1String(member), found);
    return found ? value : HIntentList();
}

// Serves two uses: an entry of an "AdditionalMessageIDs" list, and in syncMessageIdToTQ an
// "InstallState" that carries nothing but the message ID.
HSharedPtr messageObject(const QString& id)
{
    HSharedPtr message(new CHIntent());
    message->setString(QStringLiteral("MessageID"), id);
    return message;
}

// The flushes every return of the take-over makes, so its audit lines reach the health log.
int flushed(int rc)
{
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
    return rc;
}

// The file names of the failed dependency components of the local inventory document.
QStringList failedDependencyNames()
{
    QStringList names;
    bool ok = false;
    const HSharedPtr inventory = CJsonDocumentFile::readJsonFile(QStringLiteral("CSystemInventory"), ok);
    // An unreadable document, or one without "ComponentInventory", gives the same empty list as an
    // inventory without failures, so the caller then reports no failed dependency.
    if (!ok || inventory.isNull() || !inventory->hasMember(QStringLiteral("ComponentInventory"))) {
        return names;
    }
    for (const HSharedPtr& component : objectList(*inventory, "FailedDependencyComponents")) {
        bool found = false;
        const QString name =
            component.isNull() ? QString() : component->getString(QStringLiteral("ComponentFileName"), found);
        if (found) {
            names << name;
        }
    }
    return names;
}

} // namespace

// Maps a step that is running or just done to the failure word of that step, so "Staged" gives
// "StageFailed" and "InstalledPendingReboot" gives "InstallFailed". Other words, such as "Pending"
// or a word that already names a failure, give an empty string, which tells syncZQToolsToTQ to
// leave the local status alone.
QString CRVXInterface::failureWordOf(const QString& requestStatus)
{
    if (isWord(requestStatus, "Staging") || isWord(requestStatus, "Staged")) {
        return QStringLiteral("StageFailed");
    }
    if (isWord(requestStatus, "Installing") || isWord(requestStatus, "InstalledPendingReboot")) {
        return QStringLiteral("InstallFailed");
    }
    if (isWord(requestStatus, "Activating") || isWord(requestStatus, "Activated")) {
        return QStringLiteral("ActivateFailed");
    }
    return QString();
}

// Copies the request member by member into "Settings". A failed write is at most logged and the
// next one is still tried, so the settings can end up partly updated and the caller is not told.
// The queued mode carries the message IDs over and clears the baseline; the other mode takes the
// baseline from the page and resets the message ID. Install options and operation mode are written
// in both.
void CRVXInterface::takeTQRequest(const QString& tqState, const CHIntent& installState, bool queuedUpdateMode,
                                  QString& etag)
{
    const QString settings = NamespaceName::Settings;
    int rc = setString(settings, QStringLiteral("RequestStatus"), tqState, etag);
    if (rc == 0) {
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Successfully set the requestStatus in NUV settings to %1").arg(tqState));
    } else {
        NUV_ERROR(QStringLiteral("Setting requestStatus in NUV settings failed and retCode = %1").arg(rc));
    }
    if ((rc = setBool(settings, QStringLiteral("IgnoreWarnings"), true, etag)) != 0) {
        NUV_ERROR(QStringLiteral("Setting ignoreWarnings in NUV settings failed and retCode = %1").arg(rc));
    }
    if (queuedUpdateMode) {
        // The word "None" is stored, not an empty string; checkQueuedUpdateMode counts both as no
        // baseline.
        if ((rc = setString(settings, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag)) != 0) {
            NUV_ERROR(QStringLiteral("Clearing UriBaseline in NUV settings failed and retCode = %1").arg(rc));
        }
        if ((rc = setString(settings, QStringLiteral("UriBaselineVersion"), QString(), etag)) != 0) {
            NUV_ERROR(QStringLiteral("Clearing UriBaselineVersion in NUV settings failed and retCode = %1").arg(rc));
        }
        if ((rc = setString(settings, QStringLiteral("MessageID"), text(installState, "MessageID"), etag)) != 0) {
            NUV_ERROR(QStringLiteral("Syncing MessageID to NUV settings failed and retCode = %1").arg(rc));
        }
        const HIntentList messages = objectList(m_tqSettingsNS, "AdditionalMessageIDs");
        if ((rc = setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"), messages, etag)) != 0) {
            NUV_ERROR(QStringLiteral("Syncing Additional MessageIDs to NUV settings failed and retCode = %1").arg(rc));
        }
    } else {
        // A missing, empty or "null" BaselineUri becomes "None"; other text is stored as it
        // stands.
        QString baseline = text(m_tqSettingsNS, "BaselineUri");
        if (baseline.isEmpty() || isWord(baseline, "null")) {
            baseline = QStringLiteral("None");
        }
        if ((rc = setString(settings, QStringLiteral("UriBaseline"), baseline, etag)) != 0) {
            NUV_ERROR(QStringLiteral("Setting UriBaseline in zqnuv settings failed and retCode = %1").arg(rc));
        }
        // The version is emptied in both modes, so one recorded for an earlier baseline does not
        // stay beside the new URI.
        if ((rc = setString(settings, QStringLiteral("UriBaselineVersion"), QString(), etag)) != 0) {
            NUV_ERROR(QStringLiteral("Resetting UriBaselineVersion in NUV settings failed and retCode = %1").arg(rc));
        }
        if ((rc = setString(settings, QStringLiteral("MessageID"), QString(), etag)) != 0) {
            NUV_ERROR(QStringLiteral("Resetting MessageID in NUV settings failed and retCode = %1").arg(rc));
        }
        (void)setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"),
                             objectList(installState, "AdditionalMessageIDs"), etag);
        (void)setString(settings, QStringLiteral("InstallOrStageOccurredViaMode"), QString(), etag);
    }
    // The options start from an empty object, so the write carries what applyTQInstallOptions put
    // there from the page and nothing from the settings' earlier options.
    const HSharedPtr options(new CHIntent());
    (void)applyTQInstallOptions(m_tqSettingsNS, options);
    if ((rc = setHIntent(settings, QStringLiteral("InstallationOptions"), options, etag)) != 0) {
        NUV_ERROR(QStringLiteral("Setting InstallationOptions in NUV settings failed and retCode = %1").arg(rc));
    }
    if (m_isQuentar) {
        bool found = false;
        // A page without a wait time is stored as 0, which replaces the value of an earlier
        // request. A failed write is logged only if the page did give a value.
        const int wait = m_tqSettingsNS.getInt(QStringLiteral("WaitTimeInSeconds"), found);
        if (setInt(settings, QStringLiteral("WaitTimeInSeconds"), found ? wait : 0, etag) != 0 && found) {
            NUV_ERROR(QStringLiteral("Failed to set WAITTIMEINSECONDS in NUV settings"));
        }
    }
    // "FirmwareOnlyOffline" alone selects "Offline"; a missing or different InstallType means
    // "Online".
    const bool offline = isWord(text(m_tqSettingsNS, "InstallType"), "FirmwareOnlyOffline");
    const QString mode = offline ? QStringLiteral("Offline") : QStringLiteral("Online");
    if ((rc = setString(settings, QStringLiteral("OperationMode"), mode, etag)) != 0) {
        NUV_ERROR(QStringLiteral("Setting OperationMode to %1 in NUV settings failed and retCode = %2")
                      .arg(mode.toLower())
                      .arg(rc));
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Ombrix Interface : Set the Operation mode to %1").arg(mode));
}

// Works in two parts. The first may take the request over and can be refused by several checks;
// the second copies the schedule and the allowed sub-operation whether or not the request was
// taken. It needs m_tqSettingsNS loaded beforehand and returns 1 if that is not valid or has no
// InstallState. Otherwise the result is that of the last write made, while errors inside
// takeTQRequest show up in the log only.
int CRVXInterface::syncTQToZQTools(QString& etag, bool queuedUpdateMode)
{
    if (!m_isTQSettingsValid) {
        return flushed(1);
    }
    const HSharedPtr installState = child(m_tqSettingsNS, "InstallState");
    if (installState.isNull()) {
        NUV_WARN(QStringLiteral("Could not get Install state from TQ namespace"));
        return flushed(1);
    }
    const QString tqState = text(*installState, "State");
    const QString nuvState = getString(NamespaceName::Settings, QStringLiteral("RequestStatus"), etag);

    // "Uninitialized" means there is no request to take, but the schedule below is still brought
    // up to date.
    if (!isWord(tqState, "Uninitialized")) {
        bool take = true;
        // An offline request is accepted only where m_isQuentar is set.
        if (isWord(text(m_tqSettingsNS, "InstallType"), "FirmwareOnlyOffline") && !m_isQuentar) {
            NUV_ERROR(QStringLiteral("Not syncing the values from TQ, as Environment is Online but the request is "
                                     "Offline"));
            take = false;
        }
        // In queued mode equal states mean there is nothing new to take. Outside it the comparison
        // is not made, so a "Pending" page is taken even if RequestStatus already reads "Pending".
        if (queuedUpdateMode && nuvState.compare(tqState, Qt::CaseInsensitive) == 0) {
            NUV_INFO(QStringLiteral("Not syncing the values from TQ, as the State in NUV Settings and TQ namespace are "
                                    "same."));
            take = false;
        }
        bool proceed = take;
        // In queued mode or on a Redfish system the switch EnableOmbrixQueuedUpdates has the last
        // word. If it is false or missing the request is refused; if it is true the checks above
        // decide, and the switch is copied to the settings once they have passed.
        if (queuedUpdateMode || m_rvxAdapter->isRedfish()) {
            bool found = false;
            const bool enabled = m_tqSettingsNS.getBool(QStringLiteral("EnableOmbrixQueuedUpdates"), found);
            if (found && !enabled) {
                NUV_INFO(QStringLiteral("Not syncing the values from TQ, as enable ombrix queued update value is "
                                        "false in Velmora Mode in TQ namespace."));
                proceed = false;
            } else if (take) {
                // Without the switch on the page the request is not the program's to take.
                proceed = found;
                if (found) {
                    (void)setBool(NamespaceName::Settings, QStringLiteral("EnableOmbrixQueuedUpdates"), enabled, etag);
                }
            }
        } else {
            // Here no switch is asked for; the presence of InstallType shows that the page holds a
            // request.
            proceed = take && m_tqSettingsNS.hasMember(QStringLiteral("InstallType"));
        }
        if (proceed) {
            // "Pending" is taken in both modes. In queued mode other states are taken as well,
            // except "Idle" and "Uninitialized": a page at "Staged" is taken when queuedUpdateMode
            // is set and otherwise only gives the warning below.
            const bool taken = isWord(tqState, "Pending") ||
                               (queuedUpdateMode && !isWord(tqState, "Idle") && !isWord(tqState, "Uninitialized"));
            if (taken) {
                takeTQRequest(tqState, *installState, queuedUpdateMode, etag);
            } else {
                NUV_WARN(QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(tqState));
            }
        }
    }

    // updateScheduleState fills this empty object from the page, and the object is then stored as
    // the "Schedule" member.
    const HSharedPtr schedule(new CHIntent());
    updateScheduleState(tqState, m_tqSettingsNS, schedule, etag);
    int result = setHIntent(NamespaceName::Settings, QStringLiteral("Schedule"), schedule, etag);
    const QString subOperation = text(*installState, "UpdateSubOperationAllowed");
    // A page that names no sub-operation leaves the stored one unchanged.
    if (!subOperation.isEmpty()) {
        result = setString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"), subOperation, etag);
    }
    return flushed(result);
}

// Returns 0 when the requestor is not TQ or no mismatch was found, 1 when the page could not be
// read, and SC_StateChangedInServerSettings after a mismatch. The results of the writes to the
// page are dropped, so 0 does not tell that the page was updated. The writes use m_settingsNS as
// refreshed at the start.
int CRVXInterface::syncZQToolsToTQ(QString& etag, bool messageIdOnly, bool putWhole)
{
    (void)refreshNamespace(NamespaceName::Settings, etag, false);
    // text looks only into the cached object, so each refresh has to come before the read that
    // depends on it. The status is copied here because the mismatch branch needs the word as it
    // was before it stores a failure.
    const QString nuvState = text(m_settingsNS, "RequestStatus");
    (void)refreshNamespace(NamespaceName::ZQNUV, etag, false);
    if (!isWord(text(m_zqToolsNS, "OperationRequestor"), kTrovane)) {
        NUV_INFO(QStringLiteral("Operation requestor is not TQ; skipping update to TQ namespace"));
        return 0;
    }
    // The page is read into an object of its own, so m_tqSettingsNS keeps the earlier picture that
    // detectStateMismatch needs for its comparison.
    COperatingSystemSettingsNS fresh;
    if (m_rvxAdapter->getBaselineSettings(fresh, etag) != 0) {
        NUV_INFO(QStringLiteral("Failed to read OS Settings name space"));
        return 1;
    }
    if (detectStateMismatch(fresh, m_tqSettingsNS) == 0) {
        NUV_INFO(QStringLiteral("No state mismatch in TQ"));
        // During an active queued update, or when the caller asks for it, only the message ID is
        // sent. Otherwise the state and the message lists go as well.
        if (!isQueuedUpdateActive() && !messageIdOnly) {
            (void)syncInstallStateToTQ(fresh, false, putWhole);
        } else {
            (void)syncMessageIdToTQ(fresh);
        }
        return 0;
    }
    NUV_INFO(QStringLiteral("State mismatch in TQ detected"));
    // With a local status of "Installing", RequestStatus becomes "InstallFailed" and the
    // sub-operation "Ignore". With "Pending" there is no failure word, so both stay as they are
    // and only the report to the page follows.
    const QString target = failureWordOf(nuvState);
    if (!target.isEmpty()) {
        const int rc = setString(NamespaceName::Settings, QStringLiteral("RequestStatus"), target, etag);
        if (rc == 0) {
            NUV_LOG(LL_INFO, AK_SERVICE,
                    QStringLiteral("Successfully set the requestStatus in NUV settings to %1").arg(target));
        }
        const QString ignore = QStringLiteral("Ignore");
        if (setString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"), ignore, etag) == 0) {
            NUV_LOG(
                LL_INFO, AK_SERVICE,
                QStringLiteral("Successfully set the Update sub Operation allowed in NUV settings to %1").arg(ignore));
        }
        // The sub-operation is set even if the status write failed. Only then does that failure
        // end the call, before the page is touched, and its own code is returned in place of the
        // mismatch code.
        if (rc != 0) {
            return rc;
        }
    }
    (void)syncInstallStateToTQ(fresh, false, putWhole);
    return SC_StateChangedInServerSettings;
}

// Builds a new InstallState from m_settingsNS, which the caller must have refreshed, and sends it
// either as a single member or inside the whole page. The cached InstallState decides which
// optional members are sent: one that the page does not have is left out. Returns 1 without
// writing if the page's state forbids it or the settings have no MessageID.
int CRVXInterface::syncInstallStateToTQ(const COperatingSystemSettingsNS& fresh, bool skipStateCheck, bool putWhole)
{
    const QStringList failedNames = failedDependencyNames();
    if (!skipStateCheck && !tqStatePermitsWrite(fresh, m_tqSettingsNS)) {
        NUV_INFO(QStringLiteral("State in TQ name space is pending/uninitialized; skipping update to TQ\n"));
        return 1;
    }
    const HSharedPtr installState(new CHIntent());
    const HSharedPtr cached = child(m_tqSettingsNS, "InstallState");
    // A missing InstallState does not stop the write: State and MessageID are still sent, only the
    // two optional members are not.
    if (cached.isNull()) {
        NUV_INFO(QStringLiteral("InstallState is NUll\n"));
    }
    HIntentList messages = objectList(m_settingsNS, "AdditionalMessageIDs");
    const QString via = text(m_settingsNS, "InstallOrStageOccurredViaMode");
    const QString state = text(m_settingsNS, "RequestStatus");
    if (!m_settingsNS.hasMember(QStringLiteral("MessageID"))) {
        return 1;
    }
    installState->setString(QStringLiteral("State"), state);
    installState->setString(QStringLiteral("MessageID"), text(m_settingsNS, "MessageID"));
    if (!cached.isNull()) {
        if (cached->hasMember(QStringLiteral("AdditionalMessageIDs"))) {
            // Failed dependencies turn a finished activation into a failure on the page. With
            // "Activated" and two failed file names, the page gets State "InstallFailed",
            // MessageID "FailedDependencyComponent" and one more message with both names as its
            // arguments. The entry is added to the local list, so this function leaves
            // RequestStatus in the settings at "Activated".
            if (!failedNames.isEmpty() && isWord(state, "Activated")) {
                const HSharedPtr failed = messageObject(QStringLiteral("FailedDependencyComponent"));
                failed->setStringList(QStringLiteral("MessageArgs"), failedNames);
                messages.append(failed);
                installState->setString(QStringLiteral("MessageID"), QStringLiteral("FailedDependencyComponent"));
                installState->setString(QStringLiteral("State"), QStringLiteral("InstallFailed"));
            }
            installState->setObjectList(QStringLiteral("AdditionalMessageIDs"), messages, true);
        }
        if (cached->hasMember(QStringLiteral("InstallOrStageOccurredViaMode"))) {
            installState->setString(QStringLiteral("InstallOrStageOccurredViaMode"), via);
        }
    }
    QString etag;
    // The single-member write leaves the rest of the page out of the request; the way below has to
    // read the page first.
    if (!putWhole) {
        return setHIntent(NamespaceName::ZqServerSettings, QStringLiteral("InstallState"), installState, etag);
    }
    // The whole page goes back, so it must be the appliance's page: a page holding only
    // "InstallState" would wipe the appliance's request.
    const QString uri = QLatin1String(kBaselinePageUri);
    HSharedPtr page;
    // The etag filled by this read is the one handed to putJson, which ties the write to the page
    // as it was read.
    const int read = m_rvxAdapter->getJson(uri, page, etag);
    if (read != 0 || page.isNull()) {
        NUV_ERROR(QStringLiteral("Unable to read %1, its InstallState is not written").arg(uri));
        // A read that succeeds but yields no page is turned into 1, so that the caller does not
        // take the skipped write for a success.
        return read != 0 ? read : 1;
    }
    // Removing the old object first makes sure that none of its members remain beside the new
    // ones.
    page->removeMember(QStringLiteral("InstallState"));
    page->setObject(QStringLiteral("InstallState"), installState, true);
    return m_rvxAdapter->putJson(page, uri, etag, false);
}

// The short form of syncInstallStateToTQ: the same check of the page's state and the same need for
// a MessageID, but State and the message lists are not among the members sent.
int CRVXInterface::syncMessageIdToTQ(const COperatingSystemSettingsNS& fresh)
{
    if (!tqStatePermitsWrite(fresh, m_tqSettingsNS)) {
        NUV_WARN(QStringLiteral("State in TQ name space is pending/uninitialized; skipping update to TQ\n"));
        return 1;
    }
    if (child(m_tqSettingsNS, "InstallState").isNull()) {
        NUV_INFO(QStringLiteral("InstallState is NUll\n"));
    }
    if (!m_settingsNS.hasMember(QStringLiteral("MessageID"))) {
        return 1;
    }
    const HSharedPtr installState = messageObject(text(m_settingsNS, "MessageID"));
    QString etag;
    return setHIntent(NamespaceName::ZqServerSettings, QStringLiteral("InstallState"), installState, etag);
}

// Stores one message in the local settings and then reports them to TQ by way of the whole page.
// With splitArguments "a,,b" becomes the three arguments "a", "" and "b"; without it the text
// stays one argument. Empty arguments leave MessageArgs out. The result of syncZQToolsToTQ is
// passed on, so a detected mismatch reaches the caller as SC_StateChangedInServerSettings.
int CRVXInterface::addMessageId(const QString& id, const QString& arguments, bool splitArguments)
{
    QString etag;
    const HSharedPtr message = messageObject(id);
    if (!arguments.isEmpty()) {
        // split keeps empty parts by default, in every Qt 5.
        message->setStringList(QStringLiteral("MessageArgs"),
                               splitArguments ? arguments.split(QLatin1Char(',')) : QStringList(arguments));
    }
    // The message comes first and is followed by nine entries with an empty MessageID, so a list
    // of exactly kMessageListLength entries is written.
    HIntentList list{message};
    while (list.size() < kMessageListLength) {
        list.append(messageObject(QString()));
    }
    (void)clearAdditionalMessageIds(false);
    NUV_INFO(QStringLiteral("Additional Messsage id is = %1").arg(id));
    // The local write has to succeed before the sync, because syncInstallStateToTQ takes its
    // messages from the settings.
    int rc = setHIntentList(NamespaceName::Settings, QStringLiteral("AdditionalMessageIDs"), list, etag);
    if (rc != 0) {
        NUV_INFO(QStringLiteral("Failed to set additional message\n"));
        return rc;
    }
    rc = syncZQToolsToTQ(etag, false, true);
    if (rc != 0) {
        NUV_INFO(QStringLiteral("Failed to sync data from NUV namespace to TQ namespace\n"));
    }
    return rc;
}

// Refreshes the cached namespace, changes the member there and writes it out, restoring the cached
// copy if the write fails. Refreshing first means the copy restored is the one just read. A failed
// refresh returns its code before anything is changed, and a namespace without a writable cached
// page gives 0 with nothing written.
int CRVXInterface::setHIntentList(const QString& name, const QString& member, const HIntentList& list, QString& etag)
{
    const int rc = refreshNamespace(name, etag, false);
    if (rc != 0) {
        return rc;
    }
    CHIntent* page = writableNamespace(name);
    if (page == nullptr) {
        return 0;
    }
    // The controller keeps its list when the write fails: so does the cache.
    const CHIntent before(*page);
    // A list read back from "[]" is a text list; the object list replaces it.
    if (!page->setObjectList(member, list, true)) {
        page->removeMember(member);
        page->setObjectList(member, list, true);
    }
    const int written = writeMember(name, *page, member, 6, etag);
    if (written != 0) {
        page->assign(before);
    }
    return written;
}

// The index only has to name an existing entry; the whole list is copied, not that one entry. With
// three tasks 0 to 2 pass, while -1 or 3 ends in "Nothing to sync" and the code of the read.
int CRVXInterface::syncTaskSettingsToTQ(int index)
{
    CTaskSettingsNS own;
    QString etag;
    const int rc = getTaskSettingsNamespace(own, etag);
    if (!own.validate()) {
        NUV_ERROR(QStringLiteral("Invalid data found in zqnuv/tasksettings"));
        return rc;
    }
    bool found = false;
    const HIntentList tasks = own.getObjectList(QStringLiteral("TaskSettings"), found);
    if (found && index >= 0 && index < tasks.size()) {
        // The target is a different namespace, so its etag is kept apart from the one that belongs
        // to the read.
        QString writeEtag;
        return setHIntentList(NamespaceName::TQTaskSettings, QStringLiteral("TaskSettings"), tasks, writeEtag);
    }
    NUV_ERROR(QStringLiteral("Nothing to sync"));
    return rc;
}

// Chooses the owner from the state on the page. "Pending" makes TQ the requestor, "Uninitialized"
// or an unavailable page hands a TQ operation back to "OS Administrator", and other states make TQ
// the requestor only while queued updates are switched on. Where no rule applies nothing is
// written and 0 is returned.
int CRVXInterface::updateOperationRequestor(QString& etag)
{
    const QString requestor = getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"), etag);
    const QString member = QStringLiteral("OperationRequestor");
    const bool byTrovane = isWord(requestor, kTrovane);
    // isTQSettingsAvailable stands first so that the page is refreshed even when TQ is not the
    // requestor. The reads of m_tqSettingsNS below depend on that refresh, and swapping the
    // operands would let them see old data.
    if (!isTQSettingsAvailable() && byTrovane) {
        return setString(NamespaceName::ZQNUV, member, QLatin1String(kOsAdministrator), etag);
    }
    const HSharedPtr installState = child(m_tqSettingsNS, "InstallState");
    if (installState.isNull()) {
        NUV_INFO(QStringLiteral("Unable to read from zqserversettings"));
        return 0;
    }
    bool found = false;
    // getBool sets found before the right-hand side reads it, so a missing switch counts as off.
    const bool enabled = m_tqSettingsNS.getBool(QStringLiteral("EnableOmbrixQueuedUpdates"), found) && found;
    const QString state = text(*installState, "State");
    NUV_INFO(QStringLiteral("state is  %1").arg(state));
    if (isWord(state, "Pending")) {
        return setString(NamespaceName::ZQNUV, member, QLatin1String(kTrovane), etag);
    }
    // If someone else owns the operation, an empty page is no reason to touch it. If TQ owned it,
    // the request status is reset too, but the code returned is that of the requestor write.
    if (isWord(state, "Uninitialized")) {
        if (!byTrovane) {
            return 0;
        }
        const int rc = setString(NamespaceName::ZQNUV, member, QLatin1String(kOsAdministrator), etag);
        (void)resetRequestStatus(etag);
        return rc;
    }
    return enabled ? setString(NamespaceName::ZQNUV, member, QLatin1String(kTrovane), etag) : 0;
}

// Not a plain getter: each call refreshes m_tqSettingsNS's namespace. The refresh's own code is
// not used; the answer is the valid flag as it stands afterwards.
bool CRVXInterface::isTQSettingsAvailable()
{
    QString etag;
    (void)refreshNamespace(NamespaceName::ZqServerSettings, etag, false);
    return m_isTQSettingsValid;
}
