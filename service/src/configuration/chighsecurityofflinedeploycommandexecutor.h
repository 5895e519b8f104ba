#pragma once

#include "ccommandexecutor.h"

// The high-security offline deploy.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor
{
public:
    CHighSecurityOfflineDeployCommandExecutor(bool serviceFlag, bool quietFlag,
                                              CNUVMetadataInterface* metadataInterface, bool offlineFlag);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    int execute() override;

protected:
    bool m_offlineFlag = false; // the offline environment
};
