#pragma once

#include "ccommandexecutor.h"

class CRVXAdapter;

// Adds the certificate of its "FILENAME" parameter for controller logins.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CAddCertificateCommandExecutor : public CCommandExecutor
{
public:
    CAddCertificateCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                   CRVXAdapter* rvxAdapter, const HIntentList& parameters);
    ~CAddCertificateCommandExecutor() override;

    int execute() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr; // borrowed
    HIntentList m_parameters;            // a copy of the command's parameter list
};
