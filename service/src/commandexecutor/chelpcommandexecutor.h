#pragma once

#include "ccommandexecutor.h"

// "HELP" and "?": prints the usage text kept in "../data/OnDemandHelp.txt" beside the
// program, so the text changes without a new build. Holds nothing beyond the base.
class CHelpCommandExecutor : public CCommandExecutor
{
public:
    CHelpCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CHelpCommandExecutor() override;

    // 0 when the text was printed (or the run is quiet), 1 when the file was unreadable.
    int execute() override;
    // Help is always allowed.
    bool isCommandAllowed() override;

    // The help file's place relative to the program's directory.
    static QString helpFileName();
};
