#pragma once

#include "ccommandexecutor.h"

// Empties the staging directory, as the "CLEARSTAGING" command and as the companion of the
// stage and task-queue executors.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    CClearStagingDirectoryCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                          bool companionFlag, bool taskQueueFlag);
    ~CClearStagingDirectoryCommandExecutor() override;

    int execute() override;

protected:
    bool m_companionFlag = false; // a companion of another executor
    bool m_taskQueueFlag = false; // a run in the controller task-queue mode
};
