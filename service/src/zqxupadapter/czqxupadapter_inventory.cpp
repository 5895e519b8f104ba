// The system-inventory record after a stage, a deployment and an activation, and the
// check that the inventoried packages are still staged.
#include "czqxupadapter.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "cxupreport.h"
#include "czqtoolssysteminventoryns.h"
#include "statuscode.h"

#include <QDir>
#include <QHash>

namespace {

const QString kEntries = QStringLiteral("ComponentInventory");
// The file name is the key of an entry: the merge, the activation update and the staging check all
// find their counterpart through it.
const QString kEntryFile = QStringLiteral("ComponentFileName");
const QString kDeploymentResult = QStringLiteral("DeploymentResult");
const char kNoEntries[] = "Failed to read ComponentInventory from systeminventory";

QString orNotInstalled(const QString& version)
{
    return version.isEmpty() ? QStringLiteral("NotInstalled") : version;
}

bool isWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Software and drivers share one counter. Another or an empty kind raises neither, so the two
// counts together can be lower than the number of entries.
void countKind(const QString& kind, qint64& softwareAndDriverCount, qint64& firmwareCount)
{
    if (isWord(kind, "Software") || isWord(kind, "Driver")) {
        ++softwareAndDriverCount;
    } else if (isWord(kind, "Firmware")) {
        ++firmwareCount;
    }
}

// Copies of the record's entries; empty when it holds none or a single default record.
HIntentList entriesOf(const CHIntent& record)
{
    // Clones let the callers edit entries without touching the record, so nothing changes there
    // until the list is written back with setObjectList. Null entries are left out, and writing
    // the list back drops them from the record too.
    bool found = false;
    HIntentList copies;
    for (const HSharedPtr& entry : record.getObjectList(kEntries, found)) {
        if (!entry.isNull()) {
            copies.append(HSharedPtr(entry->clone()));
        }
    }
    return copies;
}

// The deploy result's ResultCode 1 asks for a reboot; a missing or non-numeric one does not.
bool asksForReboot(const HSharedPtr& result)
{
    // The type is checked before the conversion, so a member that is absent or not a text never
    // reaches getInt. "1" answers true, "0" or "3" false.
    bool found = false;
    return result->memberType(QStringLiteral("ResultCode")) == QMetaType::QString &&
           result->getInt(QStringLiteral("ResultCode"), found) == 1;
}

// Hands back the flag it logs, so the callers can collect the names of failed components in the
// same step.
bool logSuccess(const HSharedPtr& result, const QString& name)
{
    const bool success = CXupReport::flag(result, QStringLiteral("IsComponentSuccess"));
    NUV_INFO(QStringLiteral("Component %1 IsComponentSuccess flag is %2")
                 .arg(CGlobal::printableText(name))
                 .arg(success ? 1 : 0));
    return success;
}

} // namespace

// Works on the state that readCombinedReport keeps in this object, so that call has to come first
// on the same adapter. With an empty needs-install list only the count is written and the other
// members of the record stay as they were.
int CZQXUPAdapter::getInventoryResults(CZQToolsSystemInventoryNS& record)
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::getInventoryResults():\n"));
    if (m_needsinstallcomponents.isEmpty()) {
        record.setLongLong(QStringLiteral("ComponentCount"), 0);
        return 0;
    }
    bool rebootRequired = false;
    HIntentList entries;
    qint64 softwareAndDriverCount = 0;
    qint64 firmwareCount = 0;
    if (!buildComponentInventory(m_needsinstallcomponents, entries, softwareAndDriverCount, firmwareCount,
                                 rebootRequired)) {
        return 0;
    }
    record.setBool(QStringLiteral("HasFailedDependencies"), m_hasfaileddependencies);
    record.setBool(QStringLiteral("HasOmittedComponents"), m_hasomittedcomponents);
    record.setString(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    record.setBool(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
    // This counts all entries, whereas the next two count by kind: a Firmware, a Driver and a
    // component of another kind give 3, 1 and 1.
    record.setLongLong(QStringLiteral("ComponentCount"), entries.size());
    record.setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), softwareAndDriverCount);
    record.setLongLong(QStringLiteral("FirmwareComponentCount"), firmwareCount);
    record.setObjectList(kEntries, entries, true);
    // The components are written only along with the flag; otherwise a list the record already
    // holds under this name is not touched.
    if (m_hasfaileddependencies) {
        record.setObjectList(QStringLiteral("FailedDependencyComponents"), m_faileddependencycomponents, true);
    }
    if (m_verificationfailedcomponents.isEmpty()) {
        return 0;
    }
    // The summary and entries are complete before this code is returned, so the caller has a full
    // record to store despite the non-zero result.
    record.setObjectList(QStringLiteral("FailedDependencyVerificationFailedComponents"), m_verificationfailedcomponents,
                         true);
    return SC_CompSecurityVerficationFailed;
}

// The entries and both counts are reset here, but rebootRequired is not: the caller has to start
// it at false, as getInventoryResults does.
bool CZQXUPAdapter::buildComponentInventory(HIntentList components, HIntentList& entries,
                                            qint64& softwareAndDriverCount, qint64& firmwareCount,
                                            bool& rebootRequired) const
{
    entries.clear();
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    for (const HSharedPtr& component : components) {
        // A new record for each component keeps the needs-install list itself unchanged and takes
        // over only the members the inventory uses, under the inventory's names.
        HSharedPtr entry(new CHIntent());
        entry->setString(kEntryFile, CXupReport::text(component, QStringLiteral("filename")));
        entry->setString(QStringLiteral("ComponentName"), CXupReport::text(component, QStringLiteral("name")));
        const QString kind = CXupReport::text(component, QStringLiteral("typeofcomponent"));
        entry->setString(QStringLiteral("ComponentType"), kind);
        entry->setString(QStringLiteral("VersionInBaseline"), CXupReport::text(component, QStringLiteral("version")));
        countKind(kind, softwareAndDriverCount, firmwareCount);
        entry->setString(QStringLiteral("InstalledVersion"),
                         orNotInstalled(CXupReport::text(component, QStringLiteral("installedversion"))));
        const QString reboot = CXupReport::text(component, QStringLiteral("reboot_required"));
        // Either word on a single component is enough to set the flag for the whole node, while
        // the entry keeps the report's own wording.
        if (isWord(reboot, "Yes") || isWord(reboot, "Required")) {
            rebootRequired = true;
        }
        entry->setString(QStringLiteral("RebootRequired"), reboot);
        entries.append(entry);
    }
    // Every entry is built from what the report holds, so a missing element in the
    // last component is no reason to drop the stage's summary.
    return true;
}

// Joins two lists: the result's ComponentName is matched with the entry's ComponentFileName, by
// exact spelling. A result without a staged entry is dropped, and an entry without a result is
// marked as not selected.
bool CZQXUPAdapter::mergeDeployResultsIntoInventory(const HIntentList& results, CZQToolsSystemInventoryNS& record) const
{
    QHash<QString, HSharedPtr> byName;
    for (const HSharedPtr& result : results) {
        // When a file name occurs twice, insert replaces the earlier result and the last one
        // counts.
        byName.insert(CXupReport::text(result, QStringLiteral("ComponentName")), result);
    }
    HIntentList entries = entriesOf(record);
    if (entries.isEmpty()) {
        NUV_ERROR(QLatin1String(kNoEntries));
        return true;
    }
    const QString ownComponent =
        m_metadatainterface != nullptr
            ? m_metadatainterface->getString(QStringLiteral("ZQNUV"), QStringLiteral("NUVCompName"))
            : QString();
    QStringList failed;
    qint64 softwareAndDriverCount = 0;
    qint64 firmwareCount = 0;
    // The list holds shared pointers to the clones, so setting members here changes what
    // setObjectList stores after the loop.
    for (const HSharedPtr& entry : entries) {
        const QString file = CXupReport::text(entry, kEntryFile);
        const HSharedPtr result = byName.value(file);
        if (result.isNull()) {
            // The program's own component can be absent from the results without having been
            // deselected, so its entry keeps the deployment result it had. Entries without a
            // result are not counted by kind either.
            if (file.compare(ownComponent, Qt::CaseInsensitive) != 0) {
                entry->setString(kDeploymentResult, QStringLiteral("ComponentNotSelectedForDeploy"));
            }
            continue;
        }
        entry->setString(QStringLiteral("PreviousInstalledVersion"),
                         orNotInstalled(CXupReport::text(result, QStringLiteral("PreviousVersion"))));
        // The kind comes from the staged entry, as the deploy results are not read for one. A
        // failed component is counted as well and still gets its versions and return code below.
        countKind(CXupReport::text(entry, QStringLiteral("ComponentType")), softwareAndDriverCount, firmwareCount);
        entry->setString(QStringLiteral("InstalledVersion"),
                         orNotInstalled(CXupReport::text(result, QStringLiteral("InstalledVersion"))));
        if (!logSuccess(result, file)) {
            failed << file;
        }
        entry->setString(kDeploymentResult, CXupReport::text(result, QStringLiteral("ComponentReturnCode")));
        // Size and times are copied as text exactly as reported, without conversion or check.
        for (const char* member :
             {"ComponentSize", "ComponentInstallTimeInSecs", "ComponentStartTime", "ComponentEndTime"}) {
            entry->setString(QLatin1String(member), CXupReport::text(result, QLatin1String(member)));
        }
    }
    record.setObjectList(kEntries, entries, true);
    record.setLongLong(QStringLiteral("FirmwareComponentCount"), firmwareCount);
    record.setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), softwareAndDriverCount);
    if (!failed.isEmpty()) {
        record.setStringList(QStringLiteral("FailedComponents"), failed);
    }
    // False is the good outcome here: the entries were merged and stored.
    return false;
}

// Replaces the record's entries instead of updating them. In the deploy report ComponentName holds
// the file name and ComponentDescription the readable name, hence the crossed assignment below.
void CZQXUPAdapter::buildInventoryFromDeployResults(const HIntentList& results, CZQToolsSystemInventoryNS& record) const
{
    HIntentList entries;
    QStringList failed;
    for (const HSharedPtr& result : results) {
        const QString name = CXupReport::text(result, QStringLiteral("ComponentName"));
        HSharedPtr entry(new CHIntent());
        entry->setString(kEntryFile, name);
        entry->setString(QStringLiteral("ComponentName"),
                         CXupReport::text(result, QStringLiteral("ComponentDescription")));
        entry->setString(QStringLiteral("InstalledVersion"),
                         orNotInstalled(CXupReport::text(result, QStringLiteral("InstalledVersion"))));
        entry->setString(QStringLiteral("PreviousInstalledVersion"),
                         orNotInstalled(CXupReport::text(result, QStringLiteral("PreviousVersion"))));
        // The report gives a code where the stage gives a word, so code 1 is turned into "Yes" and
        // the rest into "No".
        entry->setString(QStringLiteral("RebootRequired"),
                         asksForReboot(result) ? QStringLiteral("Yes") : QStringLiteral("No"));
        if (!logSuccess(result, name)) {
            failed << name;
        }
        entry->setString(kDeploymentResult, CXupReport::text(result, QStringLiteral("ComponentReturnCode")));
        // The deploy results are not asked for a kind or baseline version. Both are written empty
        // so that these entries have every member a staged entry has.
        entry->setString(QStringLiteral("ComponentType"), QString());
        entry->setString(QStringLiteral("VersionInBaseline"), QString());
        entries.append(entry);
    }
    record.setObjectList(kEntries, entries, true);
    if (!failed.isEmpty()) {
        record.setStringList(QStringLiteral("FailedComponents"), failed);
    }
}

// Uses the list of still-needed components that a verify run leaves in this object. Without such a
// run the list is empty and every waiting entry is marked, whatever markAll says.
int CZQXUPAdapter::updateActivationResults(CZQToolsSystemInventoryNS& record, bool markAll) const
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::updateActivationResults():\n"));
    // Set before the entries are read, so the caller's record says "Success" even when this
    // returns 1; that result tells the caller not to store it.
    record.setString(QStringLiteral("NodeStatus"), QStringLiteral("Success"));
    HIntentList entries = entriesOf(record);
    if (entries.isEmpty()) {
        NUV_INFO(QLatin1String(kNoEntries));
        return 1;
    }
    NUV_INFO(QStringLiteral("Component Inventory is getting updated after activation\n"));
    const bool all = markAll || m_offlinemode;
    int marked = 0;
    for (const HSharedPtr& entry : entries) {
        const QString result = CXupReport::text(entry, kDeploymentResult);
        // The reboot outcome occurs in two wordings and both are accepted. Entries with another
        // result, such as a failure or a component not selected, keep it.
        if (!isWord(result, "SuccessRebootRequired") &&
            !isWord(result, "Success, reboot required to activate new version")) {
            continue;
        }
        // An entry still needed after the reboot keeps its waiting result, so the record goes on
        // showing that its activation is open. File names are compared with their case here.
        if (all || !m_stillneededcomponents.contains(CXupReport::text(entry, kEntryFile))) {
            entry->setString(kDeploymentResult, QStringLiteral("Success"));
            ++marked;
        }
    }
    const bool stored = record.setObjectList(kEntries, entries, true);
    // When everything was to be marked but no entry was waiting, there is nothing new and the
    // result is 1. In the selective case zero marked entries still give 0, so the new node status
    // is stored. A failed write gives 1 either way.
    return stored && (!all || marked > 0) ? 0 : 1;
}

// Checks by name only: the content of a package is not examined, and a directory of the same name
// would count as present. When every entry is excluded the answer is false.
bool CZQXUPAdapter::compareComponents(const CZQToolsSystemInventoryNS& record, const QStringList& exclusions) const
{
    NUV_INFO(QStringLiteral("In CZQXUPAdapter::compareComponents():\n"));
    const HIntentList entries = entriesOf(record);
    if (entries.isEmpty()) {
        NUV_INFO(QLatin1String(kNoEntries));
        return true;
    }
    NUV_INFO(QStringLiteral("Getting component names from the system inventory"));
    // The directory is listed once for all entries, with hidden and system files so that these do
    // not look missing. If it cannot be read the list is empty, and the first entry not excluded
    // is reported as missing.
    const QStringList staged =
        QDir(m_stagingdirectory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const HSharedPtr& entry : entries) {
        const QString file = CXupReport::text(entry, kEntryFile);
        NUV_INFO(QStringLiteral("component names :%1\n").arg(CGlobal::printableText(file)));
        // Exclusions are tested before the lookup, so an excluded package may be absent from the
        // directory without affecting the answer.
        if (exclusions.contains(file, Qt::CaseInsensitive)) {
            NUV_INFO(QStringLiteral("Skipping component since it is present in exclusion list\n"));
            continue;
        }
        // One missing package settles the answer, so the rest are not looked up. An entry with an
        // empty file name matches nothing in the directory and counts as missing too.
        if (!staged.contains(file, Qt::CaseInsensitive)) {
            NUV_INFO(QStringLiteral("one or more components are missing in staging directory\n"));
            return true;
        }
    }
    NUV_INFO(QStringLiteral("all the components are present in staging directory\n"));
    return false;
}
