#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

class CRVXAdapter;

// Stops the program's own service ("STOP", and the companion of deregistration and of
// the set, deploy, verify and recovery chains): refused while a request or a controller
// queued update would be broken off, then the stop is requested between two controller
// requests of the service (under the process-wide request lock), waited for up to about
// five minutes, and "ServiceState" recorded as "Stopped", or "Disabled" in on-demand mode.
//
// The state check needs the program's page on a controller whose firmware the adapter
// accepts; without either it is skipped. Borrows the adapter and the facade (both
// required), shares the chain's service manager. Throws std::runtime_error without a
// service manager.
class CStopCommandExecutor : public CCommandExecutor
{
public:
    CStopCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                         CRVXAdapter* rvxAdapter, CNUVMetadataInterface* metadataInterface);
    ~CStopCommandExecutor() override;

    // 0 when the service stopped or was not running, 15 when the state check refuses,
    // else 1.
    int execute() override;
    // Warns about a scheduled deploy, which a stopped service will not run.
    bool isCommandAllowed() override;

    // The wait after the request, then the steps of the longer wait and its bound: a
    // service still stopping after that counts as stopped.
    static constexpr int kStopWaitMs = 20000;
    static constexpr int kStopPollMs = 10000;
    static constexpr int kStopBoundMs = 300000;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    bool m_controllerAccessible = false;              // recomputed by every run

private:
    // A running service: the request, the waits and their outcome.
    int stopRunningService(const QString& mode);
    // The outcome of a stopped service: "ServiceState", the log and the audit entry.
    int recordStopped(const QString& mode);
};
