#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

class CRVXAdapter;

// Stops and deregisters the program's own service ("DEREGISTER", and the companion of the
// set, deploy, verify and recovery chains): a running service is asked to stop, given a
// minute, and its registration removed. Asked to, it then removes the program's provider
// registration from the controller with the local copies of the program's namespaces,
// and the work directory's command and service lock files.
//
// The result is the service's: a stop or removal that failed stays the answer whatever
// the provider removal does, so that an uninstall never takes a service it did not stop
// for gone. Borrows the adapter and the facade (both required); shares the chain's
// service manager. Throws std::runtime_error without a service manager.
class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    CDeregisterCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                               const CCommandExecutorSharedPtr& stopExecutor, CRVXAdapter* rvxAdapter,
                               CNUVMetadataInterface* metadataInterface, bool providerFlag, bool installerFlag);
    ~CDeregisterCommandExecutor() override;

    // 0 when the service is deregistered, else the failing step's result.
    int execute() override;
    // Always true: a deregistration is never refused.
    bool isCommandAllowed() override;

    // The time a stopping service is given before its registration goes.
    static constexpr int kDeregisterWaitMs = 60000;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CCommandExecutorSharedPtr m_stopExecutor;         // companion, kept for the chain's lifetime
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    bool m_providerFlag = false;                      // also removes the provider registration from the controller
    bool m_installerFlag = false;                     // a run from the installer: also deletes the lock files

private:
    // The stop, the wait and the removal of the registration, reported: their result.
    int deregisterService();
    void removeProvider();
    void removeLockFiles();
};
