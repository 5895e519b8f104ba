#pragma once

#include "ccommandexecutor.h"

// Reads the settings from the file of its "FILENAME" parameter and applies them through its
// set companion.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                 const HIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor,
                                 bool importEverythingFlag, bool offlineFlag);
    ~CImportConfigCommandExecutor() override;

    int execute() override;

protected:
    HIntentList m_parameters;                // a copy of the command's parameter list
    CCommandExecutorSharedPtr m_setExecutor; // companion
    bool m_importEverythingFlag = false;     // imports every key
    bool m_offlineFlag = false;              // the offline environment
};
