#pragma once

#include "ccommandexecutor.h"

// "ISSELFUPDATE": prints "yes" or "no" by the "IsSelfUpdate" flag of the program's page,
// which marks an update of the program by itself. Answers 1 either way, so the one-shot
// process ends with status 1 after the answer.
//
// Borrows the metadata interface.
class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CIsSelfUpdateCommandExecutor() override;

    int execute() override;
    // Always true: the question is allowed in every state.
    bool isCommandAllowed() override;
};
