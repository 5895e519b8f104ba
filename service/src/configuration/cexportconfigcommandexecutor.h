#pragma once

#include "ccommandexecutor.h"

// Writes the settings to the file of its "FILENAME" parameter; also the quiet settings
// backup after a change.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    CExportConfigCommandExecutor(bool serviceFlag, bool quietFlag, bool firstExportFlag,
                                 CNUVMetadataInterface* metadataInterface, const HIntentList& parameters,
                                 bool secondExportFlag);
    ~CExportConfigCommandExecutor() override;

    int execute() override;

protected:
    bool m_firstExportFlag = false;  // leaves the self-update entries out
    HIntentList m_parameters;        // a copy of the command's parameter list
    bool m_secondExportFlag = false; // always writes the self-update entries
};
