#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

class CRVXInterface;

// Imports package signing keys from the directories of its "IMPORTKEYS" parameters.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    CImportKeysCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                               CRVXInterface* rvxInterface, const CSecurityUtilitySharedPtr& securityUtility,
                               const HIntentList& parameters);
    ~CImportKeysCommandExecutor() override;

    int execute() override;

protected:
    CRVXInterface* m_rvxInterface = nullptr;     // borrowed
    CSecurityUtilitySharedPtr m_securityUtility; // the package verifier of the chain
    HIntentList m_parameters;                    // a copy of the command's parameter list
};
