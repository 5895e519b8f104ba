#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

#include <QString>

// Registers the program's own service ("REGISTER", and the companion of the set, deploy
// and recovery chains) and, in an automatic mode or when forced, starts it through its
// start companion unless told not to; in on-demand mode it only confirms. Either way the
// staging directory is created when it is missing and the page's path is allowed.
//
// The state and mode checks need a controller whose firmware the adapter accepts; on
// any other the service path runs and the staging directory is left alone. Borrows the
// facade (required); shares the chain's service manager and start companion. Throws
// std::runtime_error without a service manager.
class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    CRegisterCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                             const CCommandExecutorSharedPtr& startExecutor, const QString& programPath,
                             CNUVMetadataInterface* metadataInterface, bool directFlag, bool noStartFlag);
    ~CRegisterCommandExecutor() override;

    // 0 on success, 15 when the state check refuses, else the failing step's result.
    int execute() override;
    // True without a usable controller; otherwise unless a request is in progress
    // ("Pending" does not count), which only a self-update's "Installing" lets through.
    bool isCommandAllowed() override;

    // The wait after a registration of the service, before it is started.
    static constexpr int kRegisterWaitMs = 5000;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CCommandExecutorSharedPtr m_startExecutor;        // companion
    QString m_programPath;                            // this host registers no program path
    bool m_directFlag = false;                        // does not require an automatic "Mode" first
    bool m_noStartFlag = false;                       // does not start the service after registering
    bool m_controllerAccessible = false;              // recomputed by every run

private:
    // The operating-system service registered (when it is not) and started: 0 or the
    // failing step's result.
    int registerAndStart();
    void ensureStagingDirectory();
};
