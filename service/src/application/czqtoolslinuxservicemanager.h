#pragma once

#include "czqtoolsservicemanager.h"

#include <QString>

class CRVXInterface;

// The service manager of this host: the service is controlled through the host's
// daemon control ("esxcli daemon control start|stop -s nuv"), it is registered while
// its service script exists and running while its pid file names a live "nuv"
// process. A start or stop launched here reads as pending until the pid file follows;
// the two request flags are never cleared.
//
// Borrows the namespace interface from the factory (none of the operations reads it).
class CZQToolsLinuxServiceManager : public CZQToolsServiceManager
{
public:
    explicit CZQToolsLinuxServiceManager(CRVXInterface* rvxInterface);
    CZQToolsLinuxServiceManager(const CZQToolsLinuxServiceManager&) = delete;
    CZQToolsLinuxServiceManager& operator=(const CZQToolsLinuxServiceManager&) = delete;

    int queryState() override;
    int start() override;
    int stop() override;
    // Nothing to do on this host: the installation registers the service. Both answer 0.
    int registerService() override;
    int deregisterService() override;
    ~CZQToolsLinuxServiceManager() override;
    bool usesSystemd() override;

    // The host families whose service scripts live with systemd's, by the host's name and
    // version text (the version's leading integer counts).
    static bool isSystemdHost(const QString& osName, const QString& version);

private:
    // Launches the daemon control with "start" or "stop"; true when it was started.
    bool launchDaemonControl(const QString& action);
    // True when the pid file names a process that is alive and is this program; a
    // stale file (a crashed service, a reused id) is not a running service.
    bool isServiceProcessRunning();

    [[maybe_unused]] CRVXInterface* m_rvxInterface = nullptr; // borrowed, read by no operation yet
    bool m_startRequested = false;
    bool m_stopRequested = false;
};
