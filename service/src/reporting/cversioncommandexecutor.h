#pragma once

#include "ccommandexecutor.h"

// Prints the program's product name and version ("VERSION"), or the bare version
// ("VERSION short"). Reads nothing of the namespaces or the controller.
class CVersionCommandExecutor : public CCommandExecutor
{
public:
    CVersionCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                            bool shortOutputFlag);
    ~CVersionCommandExecutor() override;

    // Always 0.
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;

protected:
    bool m_shortOutputFlag = false; // prints the version number only
};
