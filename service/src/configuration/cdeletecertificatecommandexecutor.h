#pragma once

#include "ccommandexecutor.h"

class CRVXAdapter;

// Removes the certificate for controller logins.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CDeleteCertificateCommandExecutor : public CCommandExecutor
{
public:
    CDeleteCertificateCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                      CRVXAdapter* rvxAdapter);
    ~CDeleteCertificateCommandExecutor() override;

    int execute() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr; // borrowed
};
