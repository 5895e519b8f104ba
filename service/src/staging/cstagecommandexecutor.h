#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

class CRVXAdapter;

// Stages the baseline image through the controller's virtual media into the staging
// directory; keeps its clear-staging companion and the package verifier for the whole stage.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CStageCommandExecutor : public CCommandExecutor
{
public:
    CStageCommandExecutor(bool serviceFlag, bool quietFlag, CRVXAdapter* rvxAdapter,
                          CNUVMetadataInterface* metadataInterface,
                          const CCommandExecutorSharedPtr& clearStagingExecutor,
                          const CSecurityUtilitySharedPtr& securityUtility, bool offlineFlag, bool taskQueueFlag);
    ~CStageCommandExecutor() override;

    int execute() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    CCommandExecutorSharedPtr m_clearStagingExecutor; // companion
    CSecurityUtilitySharedPtr m_securityUtility;      // the package verifier of the chain
    bool m_offlineFlag = false;                       // the offline environment's rules ("OperationMode" "Offline")
    bool m_taskQueueFlag = false;                     // a run in the controller task-queue mode
};
