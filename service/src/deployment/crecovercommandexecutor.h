#pragma once

#include "ccommandexecutor.h"

class CRVXAdapter;

// Repairs the stored request after the program stopped in the middle of a staging or an
// installation: a failure state, "Scheduled" again for a staging its schedule retries,
// or the deploy-finish companion where the update manager left its results. Prints
// nothing.
//
// Pointers are borrowed, the companion shared; nothing is kept between runs.
class CRecoverCommandExecutor : public CCommandExecutor
{
public:
    CRecoverCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                            CRVXAdapter* rvxAdapter, const CCommandExecutorSharedPtr& deployFinishExecutor);
    ~CRecoverCommandExecutor() override;

    // 28 nothing recovered here, 57 a staging settled, 58 an installation failed, or the
    // state writer's answer.
    int execute() override;
    // Admitted in every request state.
    bool isCommandAllowed() override;

protected:
    int recoverStaging();
    int recoverInstalling(bool selfUpdate, const QString& stagingDirectory);
    // "InstallFailed" with 58: 58 when written, else the writer's answer.
    int failInstalling();

    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    CCommandExecutorSharedPtr m_deployFinishExecutor; // companion
};
