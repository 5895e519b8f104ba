#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

class CRVXAdapter;

// Starts the program's own service ("START", and the companion of registration and of
// the set, deploy and recovery chains): refused while the mode is on-demand or a request
// is in progress, then the start is requested, waited for, and the outcome reported on
// the console, in the log and as an audit entry. "ServiceState" becomes "Running" once
// the service runs.
//
// The state and mode checks need a controller whose firmware the adapter accepts; on
// any other (one reached over the virtual NIC, one not found) they are skipped.
// Borrows the adapter and the facade (both required), shares the chain's service
// manager. Throws std::runtime_error without a service manager.
class CStartCommandExecutor : public CCommandExecutor
{
public:
    CStartCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                          CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter, bool taskQueueFlag);
    ~CStartCommandExecutor() override;

    // 0 when the service runs or accepted the start request, else 1.
    int execute() override;
    // True without a usable controller; otherwise unless a request is in progress
    // ("Pending" and "Activating" do not count), which only a self-update's "Installing"
    // or the task-queue flag lets through.
    bool isCommandAllowed() override;

    // How long the service is given to come up before its state is read again.
    static constexpr int kStartWaitMs = 20000;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    bool m_taskQueueFlag = false;                     // also allows a start while a request is in progress
    bool m_controllerAccessible = false;              // recomputed by every run

private:
    // A stopped service: the request, the wait and its outcome.
    int startStoppedService();
};
