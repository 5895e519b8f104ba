#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

class CRVXAdapter;
class CRVXInterface;

// Deploys the staged baseline through the update manager ("DEPLOY", "DEPLOYREBOOT", and
// the deploy companion of the schedule and deploy-finish executors).
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CInstallCommandExecutor : public CCommandExecutor
{
public:
    CInstallCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                            CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                            const CCommandExecutorSharedPtr& stageExecutor,
                            const CCommandExecutorSharedPtr& rebootExecutor,
                            const CCommandExecutorSharedPtr& registerExecutor,
                            const CCommandExecutorSharedPtr& verifyExecutor,
                            const CSecurityUtilitySharedPtr& securityUtility, bool rebootFlag, bool offlineFlag);
    ~CInstallCommandExecutor() override;

    int execute() override;

    // The processing after the update manager ended a deployment: the deploy results go
    // into the inventory and the request moves on by the update manager's result. The
    // executor is the one that prints and writes the state; the companions are the
    // caller's. Answers the command's result.
    static int processDeployResults(CCommandExecutor& executor, CNUVMetadataInterface* metadataInterface,
                                    CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag,
                                    bool serviceFlag, bool rebootFlag,
                                    const CCommandExecutorSharedPtr& registerExecutor,
                                    const CCommandExecutorSharedPtr& rebootExecutor,
                                    const CCommandExecutorSharedPtr& verifyExecutor);
    // The update manager outlived its limit: "InstallFailed" with 103 (debranded) or 48,
    // the code when written, else the state writer's answer.
    static int failOnDeployTimeout(CCommandExecutor& executor, bool debranded);

protected:
    CRVXAdapter* m_rvxAdapter = nullptr;          // borrowed
    CRVXInterface* m_rvxInterface = nullptr;      // borrowed
    CCommandExecutorSharedPtr m_stageExecutor;    // companion
    CCommandExecutorSharedPtr m_rebootExecutor;   // companion
    CCommandExecutorSharedPtr m_registerExecutor; // companion
    CCommandExecutorSharedPtr m_verifyExecutor;   // companion
    CSecurityUtilitySharedPtr m_securityUtility;  // the package verifier of the chain
    bool m_rebootFlag = false;                    // may reboot through its reboot companion
    bool m_offlineFlag = false; // the offline environment (state check, shorter update-manager time-outs)
};
