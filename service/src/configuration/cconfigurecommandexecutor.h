#pragma once

#include "ccommandexecutor.h"

class CRVXAdapter;
class CRVXInterface;

// Applies the BIOS or local-storage configuration of its "OPTIONS" parameter.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    CConfigureCommandExecutor(bool serviceFlag, bool quietFlag, const HIntentList& parameters,
                              CNUVMetadataInterface* metadataInterface, CRVXInterface* rvxInterface,
                              CRVXAdapter* rvxAdapter, bool offlineFlag, bool serverSettingsFlag);
    ~CConfigureCommandExecutor() override;

    int execute() override;

protected:
    HIntentList m_parameters;                // a copy of the command's parameter list
    CRVXInterface* m_rvxInterface = nullptr; // borrowed
    CRVXAdapter* m_rvxAdapter = nullptr;     // borrowed
    bool m_offlineFlag = false;              // the offline environment
    bool m_serverSettingsFlag = false; // reads the management appliance's "tqtasksettings" instead of "tasksettings"
};
