#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

#include <QString>

class CRVXAdapter;

// Works through the controller's update task queue: downloads, installs and reports each
// item assigned to this program, and reboots at the end of the queue when asked.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class COmbrixQueuedUpdateExecutor : public CCommandExecutor
{
public:
    COmbrixQueuedUpdateExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                CRVXAdapter* rvxAdapter, const CCommandExecutorSharedPtr& clearStagingExecutor,
                                const CCommandExecutorSharedPtr& rebootExecutor,
                                const CSecurityUtilitySharedPtr& securityUtility, bool rebootRequestedFlag,
                                bool offlineFlag, const QString& returnCode);
    ~COmbrixQueuedUpdateExecutor() override;

    int execute() override;
    // 0: no activation is due while the queue is not worked through.
    int checkActivation() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    CCommandExecutorSharedPtr m_clearStagingExecutor; // companion
    CCommandExecutorSharedPtr m_rebootExecutor;       // companion
    CSecurityUtilitySharedPtr m_securityUtility;      // the package verifier of the chain
    bool m_rebootRequestedFlag = false;               // counts as a reboot request at the end of the queue
    bool m_offlineFlag = false;                       // does not refuse a run whose "OperationMode" is "Offline"
    QString m_returnCode;                             // read as a decimal number for an item's result
};
