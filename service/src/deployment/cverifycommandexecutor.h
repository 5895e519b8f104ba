#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

#include <QDateTime>
#include <QString>

#include <memory>

// Confirms that the components the update manager deployed are in effect and moves the
// request from "InstalledPendingReboot" or "Activating" to "Activated" or
// "ActivateFailed" ("VERIFY", optionally forced; the deploy's companion right after a
// deployment that needs no reboot; the service's run after the reboot). Outside a
// deployment it first confirms from the recorded boot time that the host rebooted.
// Stops and deregisters the service that an on-demand deployment registered for the
// verification before it checks; without a reboot the answer is the deregistration's.
//
// Works through its own copy of the metadata interface (which shares the application's
// controller side and local store); shares the service manager and the deregister
// companion with the chain. Keeps nothing between runs.
class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    CVerifyCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                           const CCommandExecutorSharedPtr& deregisterExecutor,
                           const CZQToolsServiceManagerSharedPtr& serviceManager, bool deployFlag, bool forceflag);
    ~CVerifyCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // A boot this much after the recorded one is the reboot that activates.
    static constexpr qint64 kBootToleranceMs = 5000;

protected:
    // What one run found out on its way.
    struct Run
    {
        QString staging; // as the program reaches it; empty when refused or missing
        QString mark;    // "Verify" before this run
        bool onDemand = false;
        bool registered = false;
        bool checked = false; // the check ran (its end writes the marks)
        bool debranded = false;
        QDateTime boot; // the host's boot, once the reboot detection read it
        int result = 0;
    };

    int forceActivation(Run& run);
    // The files, components, version and, with the debranded update manager, its verify run.
    int check(Run& run);
    // Whether the host rebooted since the deployment (nothing readable recorded counts as
    // a boot before any); false asks for the reboot.
    bool detectReboot(Run& run);
    // The activation results into the inventory after a successful check.
    void recordActivation(bool markAll);
    void finishCheck(Run& run);
    // Its answer becomes the run's result.
    void deregisterService(Run& run);
    void print(const QString& text, int kind = OK_INFO);

    CCommandExecutorSharedPtr m_deregisterExecutor;   // companion
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    bool m_deployFlag = false;                        // a verification as part of a deployment
    bool m_forceflag = false;                         // verifies without the reboot detection

private:
    std::unique_ptr<CNUVMetadataInterface> m_metadata; // own copy; null when built without one
};
