#pragma once

#include "ccommandexecutor.h"

class CRVXAdapter;
class CRVXInterface;

// Reads the settings from the service-pack image and applies them through its set
// companion.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CImportConfigFromWPKCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigFromWPKCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                        CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                                        const HIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor);
    ~CImportConfigFromWPKCommandExecutor() override;

    int execute() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr;     // borrowed
    CRVXInterface* m_rvxInterface = nullptr; // borrowed
    HIntentList m_parameters;                // a copy of the command's parameter list
    CCommandExecutorSharedPtr m_setExecutor; // companion
};
