#pragma once

#include "cclearlogindatacommandexecutor.h"

class CRVXAdapter;

// "CLEARCERTIFICATE": removes the stored client certificate, its private key's path and
// password from the credential record (and the key file once the record keeps no user
// name either).
//
// Borrows the metadata interface and the REST adapter; owns nothing.
class CDeleteCertificateCommandExecutor : public CClearLoginDataCommandExecutor
{
public:
    CDeleteCertificateCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                      CRVXAdapter* rvxAdapter);
    ~CDeleteCertificateCommandExecutor() override;

    // 0 when removed; 1 without a record, without an adapter or when the record could
    // not be written; 15 while a request is in progress.
    int execute() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr; // borrowed
};
