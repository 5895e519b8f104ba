#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

class CRVXAdapter;

// Stops and deregisters the program's own service.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
// Throws std::runtime_error without a service manager.
class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    CDeregisterCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                               const CCommandExecutorSharedPtr& stopExecutor, CRVXAdapter* rvxAdapter,
                               CNUVMetadataInterface* metadataInterface, bool providerFlag, bool installerFlag);
    ~CDeregisterCommandExecutor() override;

    int execute() override;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CCommandExecutorSharedPtr m_stopExecutor;         // companion
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    bool m_providerFlag = false;                      // also removes the provider registration from the controller
    bool m_installerFlag = false;                     // a run from the installer: also deletes the lock files
};
