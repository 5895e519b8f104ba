#pragma once

#include "ccommandexecutor.h"

#include <QMap>
#include <QStringList>

// The "STATUS" command while the controller's update task queue drives the updates:
// the status block of CReport, then an inventory of the components the queue asks to
// apply, counted by the agent that applies them, each with its details from the
// controller's component repository. Reads only; "serversettings" changes nothing here.
//
// Borrows the metadata interface (and through it the adapter); owns the records of one
// run. Its lines go straight to standard output, unlogged and never silenced.
class CVelmoraStatusCommandExecutor : public CCommandExecutor
{
public:
    CVelmoraStatusCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                  bool offlineFlag, bool serverSettingsFlag);
    ~CVelmoraStatusCommandExecutor() override;

    // Always 0.
    int execute() override;
    // Status may be asked in every state.
    bool isCommandAllowed() override;

    // The queue and the repository with their entries.
    static constexpr char kExpandedQueueUri[] = "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.";
    static constexpr char kExpandedRepositoryUri[] = "/redfish/v1/UpdateService/ComponentRepository/?$expand=.";

protected:
    bool m_offlineFlag = false;        // handed to the report
    bool m_serverSettingsFlag = false; // kept as the factory hands it; not consulted

private:
    void getExpandedUpdateTask();
    void getExpandedComponentInfo();
    void printInventoryReport();
    // The entries of an expanded collection; empty when it cannot be read or counts none.
    HIntentList readMembers(const char* uri, const char* what);

    int m_applyUpdateCount = 0;
    int m_runtimeAgentCount = 0;
    int m_bmcCount = 0;
    int m_uefiCount = 0;
    int m_rebootRequired = 0;
    QMap<QString, HSharedPtr> m_componentRecords; // by "Filename", compared exactly
    QStringList m_componentFiles;                 // every counted entry's "Filename", in queue order
};
