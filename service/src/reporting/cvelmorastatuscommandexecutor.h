#pragma once

#include "ccommandexecutor.h"

// The status of a request of the controller's update task queue.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CVelmoraStatusCommandExecutor : public CCommandExecutor
{
public:
    CVelmoraStatusCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                  bool offlineFlag, bool serverSettingsFlag);
    ~CVelmoraStatusCommandExecutor() override;

    int execute() override;

protected:
    bool m_offlineFlag = false;        // handed to the report
    bool m_serverSettingsFlag = false; // adds the management appliance's status lines
};
