#pragma once

#include "cappaccountcommandexecutor.h"

#include <QString>

// "appaccount create -u <user name> -p <password>": creates the program's application
// account on the controller with a controller user's login and keeps its token in the
// TPM-protected store, or reactivates the account when the controller let it expire (the
// adapter's login left the expiry marker). A "-p" without a value asks for the password
// without echo, so that it need not stand on the command line.
//
// Holds the user name and the password for its one run; the password is wiped with the
// executor and never logged.
class CCreateAppAccountCommandExecutor : public CAppAccountCommandExecutor
{
public:
    CCreateAppAccountCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                     const QString& userName, const QString& password);
    ~CCreateAppAccountCommandExecutor() override;

    // 0 when created, reactivated or already there; 1 otherwise.
    int execute() override;

protected:
    QString m_userName;
    QString m_password;

private:
    // 0 for the success ending, 1 after telling the failure.
    int reactivate(const QString& marker);
};
