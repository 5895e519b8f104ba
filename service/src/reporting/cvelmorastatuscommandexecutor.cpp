/*
 * Prints the status block and then, while the queued update is active, joins two controller
 * collections into an inventory on the console. The queue pass runs first: it counts the entries
 * to apply and makes a record for each file name. The repository pass only completes records that
 * already exist, and printing comes last, looking up each listed file among them. The counters,
 * the file list and the record map are members that nothing here resets, so one object serves one
 * run.
 */
#include "cvelmorastatuscommandexecutor.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "creport.h"
#include "crvxadapter.h"
#include "crvxinterface.h"

namespace {

// Any text other than "Immediately", an empty one included, makes the component count as needing a
// reboot.
bool isImmediate(const QString& activates)
{
    return activates.compare(QLatin1String("Immediately"), Qt::CaseInsensitive) == 0;
}

void printLine(const QString& label, const QString& value)
{
    CGlobal::printToConsole(CReport::formatLine(label, value), true);
}

// Dereferences the object unchecked, so callers rule out a null entry first. The found flag is
// dropped: a caller cannot tell from the result whether the member was there.
QString text(const HSharedPtr& object, const char* member)
{
    bool found = false;
    return object->getString(QLatin1String(member), found);
}

} // namespace

CVelmoraStatusCommandExecutor::CVelmoraStatusCommandExecutor(bool serviceFlag, bool quietFlag,
                                                             CNUVMetadataInterface* metadataInterface, bool offlineFlag,
                                                             bool serverSettingsFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_offlineFlag(offlineFlag),
      m_serverSettingsFlag(serverSettingsFlag)
{
}

CVelmoraStatusCommandExecutor::~CVelmoraStatusCommandExecutor() = default;

bool CVelmoraStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

int CVelmoraStatusCommandExecutor::execute()
{
    // Everything below dereferences m_metadataInterface, so this check has to come first. Its
    // failure still ends the command with 0.
    if (!hasFacade(QStringLiteral("the status report"))) {
        return 0;
    }
    {
        // The inner block destroys the report before the queue is read.
        CReport report(m_metadataInterface, QString(), false);
        report.generate(m_offlineFlag);
    }
    if (m_metadataInterface->isQueuedUpdateActive()) {
        getExpandedUpdateTask();
        getExpandedComponentInfo();
        printInventoryReport();
    }
    return 0;
}

HIntentList CVelmoraStatusCommandExecutor::readMembers(const char* uri, const char* what)
{
    CRVXAdapter* adapter = m_metadataInterface->rvxInterface()->adapter();
    HSharedPtr collection(new CHIntent);
    QString etag;
    // A failed read leaves the collection empty, which counts no entries; the adapter has
    // logged why.
    if (adapter != nullptr) {
        (void)adapter->getJson(QLatin1String(uri), collection, etag);
    }
    bool found = false;
    // The count only decides whether there is anything to return, and is logged. The entries
    // themselves come from "Members", so a missing count gives an empty list even if that member
    // is filled.
    const int count = collection->getInt(QLatin1String(CRVXInterface::kTaskQueueCountMember), found);
    if (!found || count < 1) {
        return HIntentList();
    }
    NUV_INFO(QStringLiteral("Number of entries in the %1 is %2").arg(QLatin1String(what)).arg(count));
    return collection->getObjectList(QStringLiteral("Members"), found);
}

void CVelmoraStatusCommandExecutor::getExpandedUpdateTask()
{
    NUV_INFO(QStringLiteral("In CVelmoraStatusCommandExecutor::getExpandedUpdateTask()"));
    for (const HSharedPtr& entry : readMembers(kExpandedQueueUri, "task queue")) {
        // The null test must stay in front, since text() dereferences the entry. Entries with
        // another command are neither counted nor listed.
        if (entry.isNull() || text(entry, "Command").compare(QLatin1String("ApplyUpdate"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        ++m_applyUpdateCount;
        HSharedPtr record(new CHIntent);
        const QString file = text(entry, "Filename");
        // The list keeps duplicates while the map holds one record per name: two entries for the
        // same file count as 2 and print two blocks, both with the later entry's details.
        m_componentFiles << file;
        NUV_INFO(QStringLiteral("Component name is %1").arg(file));
        record->setString(QStringLiteral("State"), text(entry, "State"));
        bool found = false;
        QStringList agents = entry->getStringList(QStringLiteral("UpdatableBy"), found);
        // A single agent may come as one text instead of a list.
        if (!found && entry->convertToList(QStringLiteral("UpdatableBy"))) {
            agents = entry->getStringList(QStringLiteral("UpdatableBy"), found);
        }
        record->setString(QStringLiteral("UpdatableBy"), agents.join(QLatin1Char(',')));
        // An entry may name several agents and then raises several counters: one with "Uefi" and
        // "Bmc" adds 1 to each but only 1 to m_applyUpdateCount. The three agent counts therefore
        // need not add up to the total. The names must match exactly, including case.
        m_runtimeAgentCount += agents.contains(QStringLiteral("RuntimeAgent")) ? 1 : 0;
        m_uefiCount += agents.contains(QStringLiteral("Uefi")) ? 1 : 0;
        m_bmcCount += agents.contains(QStringLiteral("Bmc")) ? 1 : 0;
        record->setString(QStringLiteral("Name"), text(entry, "Name"));
        m_componentRecords.insert(file, record);
    }
}

void CVelmoraStatusCommandExecutor::getExpandedComponentInfo()
{
    NUV_INFO(QStringLiteral("In CVelmoraStatusCommandExecutor::getExpandedComponentInfo()"));
    for (const HSharedPtr& entry : readMembers(kExpandedRepositoryUri, "component repository")) {
        if (entry.isNull()) {
            continue;
        }
        const QString file = text(entry, "Filename");
        // Gives a null pointer for a file that is not queued. Otherwise the pointer shares the
        // object held in the map, so the setString calls below change the stored record without
        // inserting it again.
        NUV_INFO(QStringLiteral("Component name is %1").arg(file));
        // The repository normally lists more components than the queue.
        const HSharedPtr record = m_componentRecords.value(file);
        if (record.isNull()) {
            continue;
        }
        record->setString(QStringLiteral("Version"), text(entry, "Version"));
        record->setString(QStringLiteral("Criticality"), text(entry, "Criticality"));
        const bool immediate = isImmediate(text(entry, "Activates"));
        // From here on the record's "Activates" holds the answer to "is a reboot needed", not the
        // controller's text: "Immediately" becomes "no". The report prints it as "RebootRequired".
        record->setString(QStringLiteral("Activates"), immediate ? QStringLiteral("no") : QStringLiteral("yes"));
        // One component that needs a reboot settles it for the whole deploy; later ones cannot
        // clear it. A queued file that the repository does not list has no influence.
        if (m_rebootRequired == 0 && !immediate) {
            m_rebootRequired = 1;
        }
    }
}

void CVelmoraStatusCommandExecutor::printInventoryReport()
{
    const QString rule(20, QLatin1Char('-'));
    CGlobal::printToConsole(QStringLiteral("\n%1").arg(rule), true);
    CGlobal::printToConsole(QStringLiteral("[ INVENTORY REPORT ]"), true);
    CGlobal::printToConsole(QStringLiteral("%1\n").arg(rule), true);
    printLine(QStringLiteral("ComponentCountInOmbrixTaskQueue"), QString::number(m_applyUpdateCount));
    printLine(QStringLiteral("NUVUpdateableComponents"), QString::number(m_runtimeAgentCount));
    printLine(QStringLiteral("UEFIUpdateableComponents"), QString::number(m_uefiCount));
    printLine(QStringLiteral("OmbrixUpdateableComponents"), QString::number(m_bmcCount));
    printLine(QStringLiteral("RebootRequiredAfterDeploy"),
              m_rebootRequired != 0 ? QStringLiteral("yes") : QStringLiteral("no"));
    int number = 0;
    for (const QString& file : m_componentFiles) {
        CGlobal::printToConsole(QStringLiteral("\nComponent %1)\n").arg(++number), true);
        // Never null: the queue pass inserts a record for every name it appends to the list, and
        // text() relies on that. A file the repository did not list has no "Version",
        // "Criticality" or "Activates" set.
        const HSharedPtr record = m_componentRecords.value(file);
        printLine(QStringLiteral("ComponentFileName"), file);
        printLine(QStringLiteral("ComponentName"), text(record, "Name"));
        printLine(QStringLiteral("RebootRequired"), text(record, "Activates"));
        printLine(QStringLiteral("VersionInOmbrixTaskQueue"), text(record, "Version"));
        printLine(QStringLiteral("State"), text(record, "State"));
        printLine(QStringLiteral("Criticality"), text(record, "Criticality"));
        printLine(QStringLiteral("UpdatableBy"), text(record, "UpdatableBy"));
    }
}
