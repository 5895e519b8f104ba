#pragma once

#include "ccommandexecutor.h"

// Prints the request's state, the settings and the last inventory.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CStatusCommandExecutor : public CCommandExecutor
{
public:
    CStatusCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, bool offlineFlag,
                           bool serverSettingsFlag);
    ~CStatusCommandExecutor() override;

    int execute() override;

protected:
    bool m_offlineFlag = false;        // handed to the report
    bool m_serverSettingsFlag = false; // adds the management appliance's status lines
};
