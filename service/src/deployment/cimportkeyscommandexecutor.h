#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

#include <QStringList>

class CRVXInterface;

// "IMPORTKEYS": imports the public keys with which component packages are signed from
// the directories of its "IMPORTKEYS" parameters, one after the other, through the
// package verifier, so that it accepts packages signed with them. Refused while an
// installation runs.
//
// Borrows the metadata and controller namespace interfaces (the latter only held);
// shares the verifier with the factory's chain.
class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    CImportKeysCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                               CRVXInterface* rvxInterface, const CSecurityUtilitySharedPtr& securityUtility,
                               const HIntentList& parameters);
    ~CImportKeysCommandExecutor() override;

    // 0 when every directory's import succeeded, otherwise 1 or the first failing
    // import's answer; the others are imported all the same.
    int execute() override;
    // Takes the key directories from the parameters; false without one, or while the
    // request state is "Installing".
    bool isCommandAllowed() override;

protected:
    CRVXInterface* m_rvxInterface = nullptr;     // borrowed, not used by the import
    CSecurityUtilitySharedPtr m_securityUtility; // the package verifier of the chain
    HIntentList m_parameters;                    // a copy of the command's parameter list
    QStringList m_keyPaths;                      // the directories, in the command's order
};
