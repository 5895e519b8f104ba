#pragma once

#include "ccommandexecutor.h"

#include <QString>

class CRVXAdapter;

// "ADDCERTIFICATE <certificate file>": asks for the private key and its password, tests
// a controller login with the certificate alone and, when the login works, stores the
// three in the credential record (the password encrypted) for every later login.
//
// Borrows the REST adapter; keeps a copy of the command's parameters and the three
// texts for its one run. The key's password is wiped with the executor and never logged.
class CAddCertificateCommandExecutor : public CCommandExecutor
{
public:
    CAddCertificateCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                   CRVXAdapter* rvxAdapter, const HIntentList& parameters);
    ~CAddCertificateCommandExecutor() override;

    // 0 when stored; 1 for a missing file, a refused test login or a failed store; 15
    // when the controller's firmware takes no certificates.
    int execute() override;
    // Generation 5 from firmware 2.10 and every later generation over the host channel;
    // the virtual NIC's generation and an undetected controller only log why not.
    bool isCommandAllowed() override;
    // The test login and the storing: 0 when stored, else 1. Its closing message is
    // printed even when output is suppressed.
    int addCertificate();

protected:
    CRVXAdapter* m_rvxAdapter = nullptr; // borrowed
    HIntentList m_parameters;            // a copy of the command's parameter list
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
};
