#pragma once

#include <QSharedPointer>
#include <QString>

class CHIntent;
typedef QSharedPointer<CHIntent> HSharedPtr;

// The controller REST adapter. Owned by the application for the whole run; every
// controller request it sends runs under the process-wide request lock.
//
// Only the operations that the local store, the credential record, the install-set
// record and the exit-time log hand-over use exist so far, and their controller side
// answers "unavailable" until the Redfish road is built. They are virtual so that
// tests can stand a double in for the controller.
class CRVXAdapter
{
public:
    CRVXAdapter(const QString& applicationDirectory, bool providerRegistered, bool redfish);
    virtual ~CRVXAdapter();
    CRVXAdapter(const CRVXAdapter&) = delete;
    CRVXAdapter& operator=(const CRVXAdapter&) = delete;

    // The controller's current date and time ("DateTime" of the manager's date-time
    // resource); empty when it cannot be read.
    virtual QString getOmbrixDateTime(const QString& etag);

    // Reads a controller resource into an object tree; 0 with a non-null result on success.
    virtual int getJson(const QString& address, HSharedPtr& result, bool& notFound);

    // Session key and stored controller credentials; 0 on success.
    virtual int initializeKeys();
    virtual int loadStoredKeys(bool loadCredentials);
    virtual int storeCredentials(const QString& passphrase, const QString& userName, const QString& passwordCipher,
                                 int providerType);
    virtual int storeCertificate(const QString& passphrase, const QString& certificatePath,
                                 const QString& privateKeyPath, const QString& privateKeyPasswordCipher,
                                 int providerType);
    virtual int removeCredentials();
    virtual int removeCertificate();

    QString applicationDirectory() const { return m_applicationDirectory; }
    bool isRedfish() const { return m_redfish; }

protected:
    QString m_applicationDirectory;
    bool m_providerRegistered = false;
    bool m_redfish = true;
};
