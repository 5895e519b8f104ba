#pragma once

#include "cjsonresourcesource.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include <memory>

class CCryptoInterface;

// The controller REST adapter. Owned by the application for the whole run; every
// controller request it sends runs under the process-wide request lock.
//
// Owns the cipher object that holds the pass phrase and session key of the stored
// controller credentials, and the credentials loaded from the record (user name and
// password scrambled, certificate data as given). These stay in the adapter's memory:
// they are wiped when replaced or when the adapter goes, and never logged.
//
// The controller side answers "unavailable" until the Redfish road is built. The
// operations are virtual so that tests can stand a double in for the controller.
class CRVXAdapter : public CJsonResourceSource
{
public:
    CRVXAdapter(const QString& applicationDirectory, bool providerRegistered, bool redfish);
    ~CRVXAdapter() override;
    CRVXAdapter(const CRVXAdapter&) = delete;
    CRVXAdapter& operator=(const CRVXAdapter&) = delete;

    // The controller's current date and time ("DateTime" of the manager's date-time
    // resource); empty when it cannot be read.
    virtual QString getOmbrixDateTime(const QString& etag);

    // Reads a controller resource into an object tree; 0 with a non-null result on success.
    int getJson(const QString& address, HSharedPtr& result, bool& notFound) override;

    // New pass phrase and session key: the wrapped key goes to the key file, the pass
    // phrase into the credential record. 0 on success, else the failing step's code or 1;
    // a record that exists but cannot be read leaves the key file as it is.
    virtual int initializeKeys();
    // Imports the keys from the record and the key file and, with loadCredentials, hands
    // the decrypted credentials on. 0 when the keys were loaded; 1 without a record or
    // key file; the import's code when a key does not import.
    virtual int loadStoredKeys(bool loadCredentials);
    // Record updates; empty texts (and provider type 0) leave the stored values. 0 when
    // the record was written, else 1.
    virtual int storeCredentials(const QString& passphrase, const QString& userName, const QString& passwordCipher,
                                 int providerType);
    virtual int storeCertificate(const QString& passphrase, const QString& certificatePath,
                                 const QString& privateKeyPath, const QString& privateKeyPasswordCipher,
                                 int providerType);
    // Empty the stored login data of one kind; the key file goes once neither kind is
    // left. 0 when cleared, 1 without a record or when the write fails.
    virtual int removeCredentials();
    virtual int removeCertificate();

    // The credentials in memory. The controller client takes them from here once it exists.
    virtual void setCredentials(const QString& userName, const QString& password);
    virtual void setCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                const QString& privateKeyPassword);
    // Decoded in-memory credentials; empty texts when none are set.
    void getCredentials(QString& userName, QString& password) const;

    QString applicationDirectory() const { return m_applicationDirectory; }
    bool isRedfish() const { return m_redfish; }
    QString keyFilePath() const { return m_aesKeyFile; }

protected:
    // Drops the keys and every credential held in memory.
    void resetLoadedCredentials();

    QString m_applicationDirectory;
    bool m_providerRegistered = false;
    bool m_redfish = true;
    // Provider type stored with new keys; the controller detection sets it.
    int m_providerType = 0;
    QString m_aesKeyFile;
    std::unique_ptr<CCryptoInterface> m_crypto; // null until keys are loaded or made
    QByteArray m_scrambledUserName;
    QByteArray m_scrambledPassword;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
};
