/*
 * Judges the appliance's settings page, turns it into installation options, and decides whether
 * the appliance's state allows a write. The checks compare words without regard to case and treat
 * an unlisted member or value as not understood. Validation works on the cached appliance page,
 * while the state checks take a fresh and a cached copy from the caller, so the caller must keep
 * the older copy until it has compared the two. The clearing and task settings steps do talk to
 * the controller: they read a page, change or copy one part of it, and write a whole page back.
 */
#include "crvxinterface.h"

#include "clogger.h"
#include "crvxadapter.h"
#include "namespacename.h"

namespace {

const char kBaselineSettingsUri[] = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";

// Members of the appliance's baseline settings that need no check of their value.
// "WaitTimeInSeconds" and "AdditionalMessageIDs" are read by the appliance
// synchronisation; the "@odata." members are every Redfish page's.
const char* const kPlainMembers[] = {
    "ApplianceUri", "BaselineUri", "BaselineUriTimestamp", "InstallSchedule",   "EnableOmbrixQueuedUpdates", "Modified",
    "Name",         "Type",        "@odata.type",          "WaitTimeInSeconds", "AdditionalMessageIDs"};
// Accepted by name alone; their values are not looked at. "State" is left out because its value
// must also be one of kStateWords.
const char* const kInstallStateMembers[] = {"MessageID", "AdditionalMessageIDs", "InstalledStateTimestamp",
                                            "UpdateSubOperationAllowed", "InstallOrStageOccurredViaMode"};
// A state outside this list makes validateTQSettings report the page as not understood, so a new
// appliance state has to be added here before it is accepted.
const char* const kStateWords[] = {"Uninitialized",  "NotFound",    "Pending",    "Staging",
                                   "Staged",         "StageFailed", "Installing", "InstalledPendingReboot",
                                   "InstallFailed",  "Activating",  "Activated",  "ActivationFailed",
                                   "ScheduleFailed", "Scheduled"};
const char* const kInstallTypes[] = {"FirmwareOnly", "FirmwareAndOSDrivers", "FirmwareOnlyOffline"};

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The array's length is deduced from the argument, so a word list can grow without a count to keep
// in step.
template <size_t N> bool oneOf(const QString& text, const char* const (&words)[N])
{
    for (const char* word : words) {
        if (sameWord(text, word)) {
            return true;
        }
    }
    return false;
}

// A text member that is readable and one of the words; logs what it read.
template <size_t N>
bool understoodWord(const CHIntent& object, const QString& member, const QString& logText,
                    const char* const (&words)[N])
{
    bool ok = false;
    const QString text = object.getString(member, ok);
    NUV_INFO(logText.arg(text).arg(ok ? 1 : 0));
    return ok && oneOf(text, words);
}

// An absent or null object is not understood, but an empty one passes, since there is no member to
// object to. The first member that fails ends the check.
bool understoodInstallState(const CHIntent& settings, const QString& member)
{
    bool found = false;
    const HSharedPtr state = settings.getObject(member, found);
    if (!found || state.isNull()) {
        return false;
    }
    for (const QString& name : state->memberNames()) {
        NUV_INFO(QStringLiteral("installStateMember=%1\n").arg(name));
        const bool understood =
            sameWord(name, "State")
                ? understoodWord(*state, name, QStringLiteral("osSettingsStateStr=%1, ok=%2\n"), kStateWords)
                : oneOf(name, kInstallStateMembers);
        if (!understood) {
            NUV_ERROR(QStringLiteral("NUV cannot understand member %1 in InstallState on zqserversettings\n")
                          .arg(sameWord(name, "State") ? QStringLiteral("State") : name));
            return false;
        }
    }
    return true;
}

bool isFirmwareOnly(const QString& installType)
{
    return sameWord(installType, "FirmwareOnly") || sameWord(installType, "FirmwareOnlyOffline");
}

// The two flags let callers tell a missing "InstallState" from one without "State"; the returned
// text is empty in both cases.
QString stateOf(const CHIntent& settings, bool& hasInstallState, bool& hasState)
{
    bool found = false;
    const HSharedPtr state = settings.getObject(QStringLiteral("InstallState"), found);
    hasInstallState = found && !state.isNull();
    hasState = hasInstallState && state->hasMember(QStringLiteral("State"));
    return hasInstallState ? state->getString(QStringLiteral("State"), found) : QString();
}

} // namespace

// Mind the sense of the result: true means a problem, and the walk stops at the first member that
// causes one. A page without members gives false.
bool CRVXInterface::validateTQSettings()
{
    for (const QString& name : m_tqSettingsNS.memberNames()) {
        NUV_INFO(QStringLiteral("member=%1\n").arg(name));
        bool understood = false;
        if (sameWord(name, "ForceInstall") || sameWord(name, "Downgrade") || sameWord(name, "Rewrite")) {
            // The type must be a real boolean, so a text such as "true" counts as not understood.
            understood = m_tqSettingsNS.memberType(name) == QMetaType::Bool;
        } else if (sameWord(name, "InstallState")) {
            understood = understoodInstallState(m_tqSettingsNS, name);
        } else if (sameWord(name, "InstallType")) {
            understood = understoodWord(m_tqSettingsNS, name, QStringLiteral("installType=%1, ok=%2\n"), kInstallTypes);
        } else {
            // Any other "@odata." annotation passes by its prefix, which is matched with exact
            // case, unlike the listed names.
            understood = oneOf(name, kPlainMembers) || name.startsWith(QLatin1String("@odata."));
        }
        if (!understood) {
            NUV_ERROR(QStringLiteral("NUV cannot understand member %1 on zqserversettings\n").arg(name));
            return true;
        }
    }
    return false;
}

// Both members must be present. With only one of them the answer is false, and
// applyTQInstallOptions then derives both values from "ForceInstall" and "InstallType" instead.
bool CRVXInterface::hasDowngradeAndRewrite()
{
    QString etag;
    if (hasMember(NamespaceName::ZqServerSettings, QStringLiteral("Downgrade"), etag) &&
        hasMember(NamespaceName::ZqServerSettings, QStringLiteral("Rewrite"), etag)) {
        return true;
    }
    NUV_DEBUG(QStringLiteral("Downgrade or Rewrite or both parameters are not members of TQ"));
    return false;
}

// Explicit "Downgrade" and "Rewrite" members take precedence, and "ForceInstall" is then ignored.
// Their presence is looked up in the appliance namespace through hasMember, but their values come
// from the settings argument, so the two should describe the same page.
int CRVXInterface::applyTQInstallOptions(const CHIntent& settings, const HSharedPtr& options)
{
    bool found = false;
    const QString installType = settings.getString(QStringLiteral("InstallType"), found);
    const bool forceInstall = settings.getBool(QStringLiteral("ForceInstall"), found);
    const bool explicitOptions = hasDowngradeAndRewrite();
    bool downgrade = false;
    bool rewrite = false;
    if (explicitOptions) {
        downgrade = settings.getBool(QStringLiteral("Downgrade"), found);
        rewrite = settings.getBool(QStringLiteral("Rewrite"), found);
    }
    if (options.isNull()) {
        return 0;
    }
    bool firmwareOnly = false;
    bool softwareOnly = false;
    if (explicitOptions) {
        firmwareOnly = isFirmwareOnly(installType);
    } else if (forceInstall) {
        // With force and "FirmwareAndOSDrivers" all four options become true; with "FirmwareOnly"
        // all but SoftwareOnly do; with an unknown or empty type all four stay false. Without
        // force, "FirmwareOnly" sets FirmwareOnly alone.
        const bool firmwareAndDrivers = sameWord(installType, "FirmwareAndOSDrivers");
        downgrade = rewrite = firmwareOnly = isFirmwareOnly(installType) || firmwareAndDrivers;
        softwareOnly = firmwareAndDrivers;
    } else {
        firmwareOnly = isFirmwareOnly(installType);
    }
    // All four are written whichever branch ran, false included, so no value from an earlier use
    // of the object survives.
    options->setBool(QStringLiteral("Rewrite"), rewrite);
    options->setBool(QStringLiteral("Downgrade"), downgrade);
    options->setBool(QStringLiteral("FirmwareOnly"), firmwareOnly);
    options->setBool(QStringLiteral("SoftwareOnly"), softwareOnly);
    return 0;
}

// The two pages are handled independently: a failed read of the Settings page does not stop the
// appliance's part.
int CRVXInterface::clearAdditionalMessageIds(bool alsoOnAppliance)
{
    QString etag;
    int rc = m_rvxAdapter->getSettings(m_settingsNS, etag);
    // The cached page would put back what another writer changed since it was read.
    if (rc != 0) {
        NUV_WARN(QStringLiteral("Unable to read the NUV Settings page (%1), its additional message ids stay").arg(rc));
    } else {
        m_settingsNS.removeMember(QStringLiteral("AdditionalMessageIDs"));
        rc = m_rvxAdapter->putSettings(m_settingsNS, etag);
    }

    bool found = false;
    // Taken from the cached page without a refresh, so the requestor must have been read
    // beforehand for the appliance's part to run.
    const QString requestor = m_zqToolsNS.getString(QStringLiteral("OperationRequestor"), found);
    if (!alsoOnAppliance || !(sameWord(requestor, "ZQTrovane") || sameWord(requestor, "ZQX Trovane"))) {
        return rc;
    }
    HSharedPtr page;
    QString pageEtag;
    const QString uri = QLatin1String(kBaselineSettingsUri);
    // Without the page as the appliance holds it, a write could only clobber it.
    if (m_rvxAdapter->getResource(uri, page, pageEtag, false) != 0 || page.isNull()) {
        NUV_WARN(QStringLiteral("Unable to read %1, its additional message ids stay").arg(uri));
        return rc;
    }
    const HSharedPtr state = page->getObject(QStringLiteral("InstallState"), found);
    if (!found || state.isNull()) {
        return rc;
    }
    state->removeMember(QStringLiteral("AdditionalMessageIDs"));
    // The whole page goes back, with only the message ids gone from "InstallState", together with
    // the etag its read returned.
    page->setObject(QStringLiteral("InstallState"), state, true);
    rc = m_rvxAdapter->putJson(page, uri, pageEtag, false);
    return rc;
}

// The list is copied only if the appliance's page validates and holds "TaskSettings"; otherwise
// the program's own page stays as it was.
int CRVXInterface::syncTaskSettingsFromTQ()
{
    CTQTaskSettingsNS appliance;
    QString etag;
    const int rc = getTQTaskSettingsNamespace(appliance, etag);
    if (!appliance.validate()) {
        NUV_WARN(QStringLiteral("Invalid data found in zqserversetting/tasksettings"));
        return rc;
    }
    bool found = false;
    const HIntentList tasks = appliance.getObjectList(QStringLiteral("TaskSettings"), found);
    if (!found) {
        NUV_WARN(QStringLiteral("Unable to read TaskSettings from zqserversetting/tasksettings"));
        return rc;
    }
    // Starts from a new object because setTaskSettingsNamespace replaces the cached page as a
    // whole; nothing from the previous task settings is merged in.
    CTaskSettingsNS own;
    own.setObjectList(QStringLiteral("TaskSettings"), tasks, true);
    return setTaskSettingsNamespace(own, etag);
}

bool CRVXInterface::tqStatePermitsWrite(const CHIntent& fresh, const CHIntent& cached) const
{
    bool hasInstallState = false;
    bool hasState = false;
    const QString state = stateOf(fresh, hasInstallState, hasState);
    if (!hasInstallState) {
        return false;
    }
    NUV_INFO(QStringLiteral("stateStr=%1\n").arg(state));
    if (!hasState) {
        return false;
    }
    // "Uninitialized" blocks the write and other states such as "Staging" permit it, whatever the
    // cached copy says. Only "Pending" needs the comparison below.
    if (!sameWord(state, "Pending")) {
        return !sameWord(state, "Uninitialized");
    }
    bool cachedHasInstallState = false;
    bool cachedHasState = false;
    const QString oldState = stateOf(cached, cachedHasInstallState, cachedHasState);
    NUV_INFO(QStringLiteral("oldStateStr=%1\n").arg(oldState));
    // A "Pending" that was already cached permits the write. One that appeared since, for example
    // cached "Staged" and fresh "Pending", blocks it, so the appliance's new state is not
    // overwritten.
    return sameWord(oldState, "Pending");
}

int CRVXInterface::detectStateMismatch(const CHIntent& fresh, const CHIntent& cached) const
{
    // In queued-update mode the states are not compared at all, so even a missing one gives 0.
    if (isQueuedUpdateActive()) {
        return 0;
    }
    bool hasInstallState = false;
    bool hasState = false;
    const QString state = stateOf(fresh, hasInstallState, hasState);
    bool cachedHasInstallState = false;
    bool cachedHasState = false;
    const QString oldState = stateOf(cached, cachedHasInstallState, cachedHasState);
    // The cached side needs only "InstallState" here. If that lacks "State", its text is empty and
    // any non-empty fresh state counts as a difference, giving 1 rather than -1.
    if (!hasState || !cachedHasInstallState) {
        return -1;
    }
    return state.compare(oldState, Qt::CaseInsensitive) == 0 ? 0 : 1;
}
