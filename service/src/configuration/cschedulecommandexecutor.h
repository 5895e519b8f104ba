#pragma once

#include "ccommandexecutor.h"

// Runs the scheduled stage and deploy through its companions.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CScheduleCommandExecutor : public CCommandExecutor
{
public:
    CScheduleCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                             const CCommandExecutorSharedPtr& stageExecutor,
                             const CCommandExecutorSharedPtr& deployExecutor, bool offlineFlag);
    ~CScheduleCommandExecutor() override;

    int execute() override;

protected:
    CCommandExecutorSharedPtr m_stageExecutor;  // companion
    CCommandExecutorSharedPtr m_deployExecutor; // companion
    bool m_offlineFlag = false;                 // the offline environment
};
