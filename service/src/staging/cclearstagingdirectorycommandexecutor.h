#pragma once

#include "ccommandexecutor.h"

#include <memory>

// Empties the staging directory, as the "CLEARSTAGING" command and as the companion of the
// stage and task-queue executors. The directory's setting comes from the controller
// page, so a path that is, or leads into, a system tree (CStagingPathRule), or a
// directory that is not the program's (CStagingOwnership), is refused before anything is
// deleted; links inside it are removed, never followed. The program's marker is kept.
//
// Owns a copy of the namespace facade handed to it (the copy shares the facade's
// controller side and local store); writes no request state.
class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    // companionFlag: built for another executor, which may clear in "Staged";
    // taskQueueFlag: a companion in the task-queue mode, which may clear in every state.
    CClearStagingDirectoryCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                          bool companionFlag, bool taskQueueFlag);
    ~CClearStagingDirectoryCommandExecutor() override;

    // 0 when the directory was emptied or does not exist; 1 when the request state
    // refuses, the path or the directory is refused or the emptying failed.
    int execute() override;
    bool isCommandAllowed() override;

protected:
    std::unique_ptr<CNUVMetadataInterface> m_metadatacopy; // null when built without a facade
    bool m_companionFlag = false;                          // a companion of another executor
    bool m_taskQueueFlag = false;                          // a run in the controller task-queue mode
};

// Whether a key read from a configuration file is one of the program's internal state
// keys (SK_OPERATIONREQUESTOR to SK_BASELINEVERSION and SK_VERIFY) that come back only
// while a self-update runs: the self-update flag for those, false for every other key.
// The value and the quiet flag do not count.
bool isSelfUpdateStateKey(int keyIndex, const QString& value, bool selfUpdate, bool quiet);
