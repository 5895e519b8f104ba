#pragma once

#include "ccommandexecutor.h"

class CRVXAdapter;

// Repairs the stored request after the program stopped in the middle of a staging or an
// installation, handing it to the deploy-finish executor where that can finish it.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CRecoverCommandExecutor : public CCommandExecutor
{
public:
    CRecoverCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                            CRVXAdapter* rvxAdapter, const CCommandExecutorSharedPtr& deployFinishExecutor);
    ~CRecoverCommandExecutor() override;

    int execute() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    CCommandExecutorSharedPtr m_deployFinishExecutor; // companion
};
