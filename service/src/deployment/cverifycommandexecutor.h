#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

// Verifies after the reboot that the deployed components are in effect and moves the
// request to "Activated" or "ActivateFailed"; runs its deregister companion to stop the
// service that did the automatic verification.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    CVerifyCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                           const CCommandExecutorSharedPtr& deregisterExecutor,
                           const CZQToolsServiceManagerSharedPtr& serviceManager, bool deployFlag, bool forceflag);
    ~CVerifyCommandExecutor() override;

    int execute() override;

protected:
    CCommandExecutorSharedPtr m_deregisterExecutor;   // companion
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    bool m_deployFlag = false;                        // a verification as part of a deployment
    bool m_forceflag = false;                         // verifies without the reboot detection
};
