// What follows the status block: the inventory report after staging, the
// deploy-result report after a deployment, or nothing, by the request state.
#include "creport.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "statuscode.h"

namespace {

const char kInventoryDocument[] = "CSystemInventory";
const char kSettings[] = "CNUVSettingsData";

const char kComponentCount[] = "ComponentCount";
const char kSoftwareCount[] = "SoftwareAndDriverComponentCount";
const char kFirmwareCount[] = "FirmwareComponentCount";
const char kComponents[] = "ComponentInventory";
const char kFailedDependencies[] = "FailedDependencyComponents";
const char kHasFailedDependencies[] = "HasFailedDependencies";
const char kInstallerSuccess[] = "IsInstallerSuccess";
const char kNodeStatus[] = "NodeStatus";
const char kReason[] = "ReasonForFailedDependency";

// The rules are as long as the headings they frame: "[ INVENTORY REPORT ]" has 20 characters, the
// heading with the staging remark 71. Change them together.
const int kShortRule = 20;
const int kLongRule = 71;
// The label of each missing item of a failed dependency.
const int kItemIndent = 30;

// The members a component of a type block carries, in the order the block prints them.
const char* const kComponentMembers[] = {
    "ComponentFileName",        "ComponentName",  "DeploymentResult", "InstalledVersion",
    "PreviousInstalledVersion", "RebootRequired", "VersionInBaseline"};

QString l(const char* text)
{
    return QString::fromLatin1(text);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Compares whole words without regard to case; an empty state matches none.
bool oneOf(const QString& state, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (state.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// A component of a type block: exactly the members it prints, each as text.
HSharedPtr typeBlockComponent(const CHIntent& component)
{
    HSharedPtr listed(new CHIntent);
    for (const char* member : kComponentMembers) {
        bool found = false;
        // Set even when the component lacks the member, so the hasMember() test in
        // printComponentBlock passes for such a copy and the line appears regardless.
        listed->setString(l(member), component.getString(l(member), found));
    }
    return listed;
}

} // namespace

// Picks the report by m_requestStatus, which collectStatusValues() must have read before. "Staged"
// and "Installing" give the staging report, and so does "Scheduled" unless the retry message is
// among the additional ones. A state that neither list names, an empty one included, gives the
// deploy-result report.
void CReport::printChosenReport()
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    const QStringList ids = CNUVMetadataInterface::collectMessageIds(
        md.getHIntentList(l(kSettings), QStringLiteral("AdditionalMessageIDs")));
    QString retry;
    CGlobal::buildMessageId(SC_RetryStageAtScheduleTime, retry);
    const QString& state = m_requestStatus;
    // A "Scheduled" request that carries the retry message fails this test and is caught by the
    // list below, so nothing is printed for it.
    if (oneOf(state, {"Staged", "Installing"}) || (oneOf(state, {"Scheduled"}) && !ids.contains(retry))) {
        if (hasInventoryData(false)) {
            printInventoryReport(false);
        }
    } else if (!oneOf(state,
                      {"Idle", "Pending", "Staging", "StageFailed", "Installing", "Scheduled", "ScheduleFailed"})) {
        if (hasInventoryData(true)) {
            printInventoryReport(true);
        }
    }
}

// Rebuilds m_inventory from the document and tells whether there is anything to print;
// printInventoryReport() reads the values from there, so this must run first. Absent fields are
// logged and left out, which later drops their lines. Without a component count one flag is enough
// for true; with a count the answer is true even if it is 0.
bool CReport::hasInventoryData(bool deployResults)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    m_inventory = HSharedPtr(new CHIntent);
    const QString document = l(kInventoryDocument);
    const auto present = [&](const char* member) {
        if (md.hasMember(document, l(member))) {
            return true;
        }
        NUV_INFO(QStringLiteral("Field %1 does not exist in %2 namespace").arg(l(member), document));
        return false;
    };
    bool anyFlag = false;
    if (deployResults) {
        if (present(kInstallerSuccess)) {
            m_inventory->setString(l(kInstallerSuccess), yesNo(md.getBool(document, l(kInstallerSuccess))));
            anyFlag = true;
        }
        if (present(kNodeStatus)) {
            m_inventory->setString(l(kNodeStatus), md.getString(document, l(kNodeStatus)));
            anyFlag = true;
        }
    }
    bool failedDependencies = false;
    for (const char* flag : {kHasFailedDependencies, "HasOmittedComponents", "RebootRequiredAfterDeploy"}) {
        if (present(flag)) {
            const bool value = md.getBool(document, l(flag));
            m_inventory->setString(l(flag), yesNo(value));
            // Only a HasFailedDependencies flag that is set, not merely present, makes the list of
            // failed dependencies worth reading.
            failedDependencies = failedDependencies || (value && l(flag) == l(kHasFailedDependencies));
            anyFlag = true;
        }
    }
    if (!present(kComponentCount)) {
        return anyFlag;
    }
    const int count = md.getInt(document, l(kComponentCount));
    m_inventory->setInt(l(kComponentCount), count);
    // With a count of 0 the partial counts and the component list are not read at all.
    if (count > 0) {
        for (const char* counted : {kSoftwareCount, kFirmwareCount}) {
            if (present(counted)) {
                m_inventory->setInt(l(counted), md.getInt(document, l(counted)));
            }
        }
        if (present(kComponents)) {
            m_inventory->setObjectList(l(kComponents), md.getHIntentList(document, l(kComponents)), false);
        }
    }
    // The flag is tested first, so a missing list is not logged when no dependency failed.
    if (failedDependencies && present(kFailedDependencies)) {
        m_inventory->setObjectList(l(kFailedDependencies), md.getHIntentList(document, l(kFailedDependencies)), false);
    }
    return true;
}

void CReport::printValue(const QString& member)
{
    if (m_inventory->hasMember(member)) {
        bool found = false;
        printField(member, m_inventory->getString(member, found));
    }
}

// Prints the values hasInventoryData() gathered: heading, counts and flags, then the component
// blocks and the failed dependencies. The deployResults argument only adds deployment lines; the
// heading follows the document itself.
void CReport::printInventoryReport(bool deployResults)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    // Asks the document, not m_inventory, because a staging report never copies IsInstallerSuccess
    // there.
    const bool deployed = md.hasMember(l(kInventoryDocument), l(kInstallerSuccess));
    const QString rule(deployed ? kShortRule : kLongRule, QLatin1Char('-'));
    writeLine(QStringLiteral("\n%1").arg(rule));
    writeLine(deployed ? QStringLiteral("[ INVENTORY REPORT ]")
                       : QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
    writeLine(QStringLiteral("%1\n").arg(rule));

    bool found = false;
    const int count = m_inventory->getInt(l(kComponentCount), found);
    printValue(l(kComponentCount));
    printValue(l(kHasFailedDependencies));
    printValue(QStringLiteral("HasOmittedComponents"));
    if (deployResults) {
        printValue(l(kInstallerSuccess));
        printValue(l(kNodeStatus));
    }
    printValue(QStringLiteral("RebootRequiredAfterDeploy"));
    // found still belongs to the component count, as printValue() uses a flag of its own. Without
    // a count above 0 the report ends after the flag lines.
    if (!found || count <= 0) {
        return;
    }
    int softwareCount = 0;
    int firmwareCount = 0;
    // A direct deploy gets one common block below, so the counts by type are neither read nor
    // printed.
    if (!md.getBool(l(kSettings), QStringLiteral("DirectDeploy"))) {
        // A count the document lacks counts as 0.
        softwareCount = m_inventory->hasMember(l(kSoftwareCount)) ? m_inventory->getInt(l(kSoftwareCount), found) : 0;
        firmwareCount = m_inventory->hasMember(l(kFirmwareCount)) ? m_inventory->getInt(l(kFirmwareCount), found) : 0;
        printValue(l(kSoftwareCount));
        printValue(l(kFirmwareCount));
    }
    if (m_inventory->hasMember(l(kComponents))) {
        const HIntentList components = m_inventory->getObjectList(l(kComponents), found);
        // A direct deploy passes the components on as they are; otherwise they are sorted by type
        // into reduced copies. Drivers join the software block, and a component of another type is
        // logged and left out.
        if (md.getBool(l(kSettings), QStringLiteral("DirectDeploy"))) {
            printComponentBlock(QStringLiteral("Components"), components, deployResults);
        } else {
            HIntentList software;
            HIntentList firmware;
            for (const HSharedPtr& component : components) {
                if (component.isNull()) {
                    continue;
                }
                const QString type = component->getString(QStringLiteral("ComponentType"), found);
                if (oneOf(type, {"software", "driver"})) {
                    software << typeBlockComponent(*component);
                } else if (oneOf(type, {"firmware"})) {
                    firmware << typeBlockComponent(*component);
                } else {
                    NUV_INFO(QStringLiteral("Component %1 is not Software or Driver or Firmware")
                                 .arg(component->getString(QStringLiteral("ComponentFileName"), found)));
                }
            }
            // The document's count decides whether a block appears, not the length of the sorted
            // list; the same holds for firmware.
            if (softwareCount > 0) {
                printComponentBlock(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), software, deployResults);
            }
            if (firmwareCount > 0) {
                printComponentBlock(QStringLiteral("FIRMWARE COMPONENTS"), firmware, deployResults);
            }
        }
    }
    const HIntentList failed = m_inventory->getObjectList(l(kFailedDependencies), found);
    if (!failed.isEmpty()) {
        printFailedDependencies(failed);
    }
}

// Prints one numbered entry per component, in the order of the field() calls. A staging report
// leaves out DeploymentResult and PreviousInstalledVersion.
void CReport::printComponentBlock(const QString& title, const HIntentList& components, bool deployResults)
{
    writeLine(QStringLiteral("\n%1").arg(title));
    int number = 0;
    for (const HSharedPtr& component : components) {
        if (component.isNull()) {
            continue;
        }
        // Counted only for entries that are printed: if the second of three is null, the others
        // are numbered 1 and 2.
        writeLine(QStringLiteral("\nComponent %1)\n").arg(++number));
        bool found = false;
        const auto field = [&](const char* member) {
            if (component->hasMember(l(member))) {
                printField(l(member), component->getString(l(member), found));
            }
        };
        field("ComponentFileName");
        field("ComponentName");
        if (deployResults) {
            field("DeploymentResult");
        }
        field("InstalledVersion");
        if (deployResults) {
            field("PreviousInstalledVersion");
        }
        // Tested by its text rather than by presence, since typeBlockComponent() sets the member
        // even when the component has none.
        if (!component->getString(QStringLiteral("VersionInBaseline"), found).isEmpty()) {
            field("VersionInBaseline");
        }
        field("RebootRequired");
    }
}

// Lists each component with the items it lacks. The reason member holds them as one
// comma-separated text: "libA,libB" gives the fixed sentence and then two lines, one per item.
void CReport::printFailedDependencies(const HIntentList& entries)
{
    writeLine(QStringLiteral("\n%1\n").arg(QStringLiteral("FAILED DEPENDENCY COMPONENTS")));
    int number = 0;
    for (const HSharedPtr& entry : entries) {
        if (entry.isNull()) {
            continue;
        }
        writeLine(QStringLiteral("Component %1)\n").arg(++number));
        bool found = false;
        for (const char* member : {"ComponentFileName", "ComponentName", "VersionInBaseline"}) {
            if (entry->hasMember(l(member))) {
                printField(l(member), entry->getString(l(member), found));
            }
        }
        // Without a reason the entry ends after its identifying lines.
        if (!entry->hasMember(l(kReason))) {
            continue;
        }
        printField(l(kReason), QStringLiteral("Following components or libraries are not installed on the system"));
        // Stands in for the label: formatLine() fills its 30 blanks up to 40 characters with 10
        // dots, so the items line up with the values above.
        const QString indent(kItemIndent, QLatin1Char(' '));
        for (const QString& item : entry->getString(l(kReason), found).split(QLatin1Char(','))) {
            printField(indent, item);
        }
    }
}
