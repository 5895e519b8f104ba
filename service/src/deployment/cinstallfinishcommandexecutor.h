#pragma once

#include "ccommandexecutor.h"

#include <QString>

class CRVXAdapter;
class CRVXInterface;
class CZQToolsSystemInventoryNS;

// Finishes what another process of the program began ("DEPLOYFINISH", and the companion
// of the recovery): the initialisation after an installation of the program, a
// deployment whose update manager outlived the process that started it, and the request
// of a self-update, whose on-demand rest it deploys.
//
// Pointers are borrowed, companions shared; nothing is kept between runs.
class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    CInstallFinishCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                  CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                                  const CCommandExecutorSharedPtr& rebootExecutor,
                                  const CCommandExecutorSharedPtr& registerExecutor,
                                  const CCommandExecutorSharedPtr& verifyExecutor,
                                  const CCommandExecutorSharedPtr& registerProviderExecutor,
                                  const CCommandExecutorSharedPtr& deployExecutor, const QString& returnCode,
                                  bool initialisationFlag, bool secondFlag, bool offlineFlag);
    ~CInstallFinishCommandExecutor() override;

    // 0 nothing to finish, 1 failed initialisation or a self-update's request, else the
    // finished deployment's or the queued update's answer.
    int execute() override;
    // Admitted in every request state.
    bool isCommandAllowed() override;

    // The update manager's process is checked this often, at most this long.
    static const int kPollMs = 10000;
    static const int kWaitLimitMs = 21600000;
    static const int kOfflineWaitLimitMs = 3600000;

protected:
    // The imports of the files the installation left, the provider registration, the
    // auto-stage mode and the recovery file: false when the initialisation is not complete.
    bool initialiseAfterInstall();
    // Waits for the update manager in "ZQXUPPID" and processes its results.
    int waitForUpdateManager();
    // Lifts the immutable attribute an earlier installation put on its staging directory.
    void removeOldStagingLock();
    // The program's own entry of the inventory after a self-update, and its package.
    void completeSelfUpdate();
    void updateNUVStatus(CZQToolsSystemInventoryNS& inventory, bool success);

    CRVXAdapter* m_rvxAdapter = nullptr;                  // borrowed
    CRVXInterface* m_rvxInterface = nullptr;              // borrowed
    CCommandExecutorSharedPtr m_rebootExecutor;           // companion
    CCommandExecutorSharedPtr m_registerExecutor;         // companion
    CCommandExecutorSharedPtr m_verifyExecutor;           // companion
    CCommandExecutorSharedPtr m_registerProviderExecutor; // companion
    CCommandExecutorSharedPtr m_deployExecutor;           // companion: the rest of an on-demand baseline
    QString m_returnCode;                                 // the own package's installation, "1" success
    bool m_initialisationFlag = false;                    // runs the post-installation initialisation first
    bool m_secondFlag = false;                            // the result processing may reboot
    bool m_offlineFlag = false;       // the offline environment's shorter wait for the update manager
    int m_waitLimitMs = kWaitLimitMs; // of the wait for the update manager, by the environment

private:
    // An import of a file the installation left: 0 when imported or not there.
    int importLeftFile(const char* path, const char* what);
    // The removal of an imported file: false when it is still there.
    bool removeLeftFile(const char* path, const char* done);
};
