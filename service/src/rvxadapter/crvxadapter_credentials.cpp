// The stored controller credentials and the session key that protects them.
#include "crvxadapter.h"

#include "ccredentialscrambler.h"
#include "ccryptointerface.h"
#include "chintent.h"
#include "clogger.h"
#include "cnuvombrixdetails.h"
#include "crootpath.h"
#include "csecretfile.h"
#include "cwipedtext.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace {

const QString kPassphrase = QStringLiteral("passphrase");
const QString kUserName = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kCertificatePath = QStringLiteral("certificatepath");
const QString kPrivateKeyPath = QStringLiteral("privatekeypath");
const QString kPrivateKeyPassword = QStringLiteral("privatekeypassword");
const QString kProviderType = QStringLiteral("providertype");
const QString kIsRead = QStringLiteral("isread");

void freeWiped(char* text)
{
    if (text != nullptr) {
        OPENSSL_cleanse(text, std::strlen(text));
        std::free(text);
    }
}

QByteArray scrambled(const QString& text)
{
    QByteArray plain = text.toUtf8();
    char* hidden = CCredentialScrambler::scrambleText(plain.constData());
    CWipedText::wipe(plain);
    const QByteArray result(hidden);
    freeWiped(hidden);
    return result;
}

QString unscrambled(const QByteArray& hidden)
{
    if (hidden.isEmpty()) {
        return QString();
    }
    char* plain = CCredentialScrambler::unscrambleText(hidden.constData());
    const QString result = plain == nullptr ? QString() : QString::fromUtf8(plain);
    freeWiped(plain);
    return result;
}

QString textOf(const HSharedPtr& record, const QString& name)
{
    bool found = false;
    return record->getString(name, found);
}

// Decrypts a stored cipher text; an empty one stays empty without a decryption.
bool decryptStored(CCryptoInterface& crypto, const QString& cipher, QString& plain)
{
    plain.clear();
    return cipher.isEmpty() || crypto.decrypt(cipher, plain) == 0;
}

struct StoreTexts
{
    const char* present;
    const char* absent;
};

// Reads the record for an update: a default one when there is none. False when a file
// exists that cannot be read, so that nothing is written over it.
bool recordForUpdate(HSharedPtr& record, const StoreTexts& texts)
{
    switch (CNUVOmbrixDetails::readRecord(record)) {
    case CNUVOmbrixDetails::ReadResult::Read:
        NUV_INFO(QString::fromLatin1(texts.present));
        return true;
    case CNUVOmbrixDetails::ReadResult::Absent:
        NUV_LOG(LL_INFO, AK_SERVICE, QString::fromLatin1(texts.absent));
        record.reset(new CNUVOmbrixDetails());
        return true;
    case CNUVOmbrixDetails::ReadResult::Unreadable:
        break;
    }
    return false;
}

// Sets the given texts that are not empty (and a provider type that is not 0) and
// clears isread, so that a running service picks the change up.
int storeLoginData(const StoreTexts& texts, const QList<QPair<QString, QString>>& fields, int providerType)
{
    HSharedPtr record;
    if (!recordForUpdate(record, texts)) {
        return 1;
    }
    for (const auto& field : fields) {
        if (!field.second.isEmpty()) {
            record->setString(field.first, field.second);
        }
    }
    if (providerType != 0) {
        record->setLongLong(kProviderType, providerType);
    }
    record->setBool(kIsRead, false);
    return CNUVOmbrixDetails::writeRecord(*record) ? 0 : 1;
}

struct RemoveTexts
{
    const char* present;
    const char* absent;
    QStringList cleared;
    QString otherKind; // the other login data; the key file goes once it is empty too
};

int removeLoginData(const QString& keyFile, const RemoveTexts& texts)
{
    HSharedPtr record;
    if (CNUVOmbrixDetails::readRecord(record) != CNUVOmbrixDetails::ReadResult::Read) {
        NUV_INFO(QString::fromLatin1(texts.absent));
        return 1;
    }
    NUV_INFO(QString::fromLatin1(texts.present));
    for (const QString& name : texts.cleared) {
        if (!record->setString(name, QString())) {
            return 1;
        }
    }
    if (!CNUVOmbrixDetails::writeRecord(*record)) {
        return 1;
    }
    NUV_INFO(QStringLiteral("In success"));
    if (textOf(record, texts.otherKind).isEmpty()) {
        const QFileInfo info(keyFile);
        if ((info.exists() || info.isSymLink()) && !QFile::remove(keyFile)) {
            NUV_ERROR(QStringLiteral("Unable to delete the AES key file %1").arg(keyFile));
        }
    }
    return 0;
}

} // namespace

void CRVXAdapter::resetLoadedCredentials()
{
    dropRedfishLib();
    CWipedText::wipe(m_scrambledusername);
    CWipedText::wipe(m_scrambledpassword);
    CWipedText::wipe(m_certificatepath);
    CWipedText::wipe(m_privatekeypath);
    CWipedText::wipe(m_privatekeypassword);
    m_crypto.reset();
}

void CRVXAdapter::setCredentials(const QString& userName, const QString& password)
{
    CWipedText::wipe(m_scrambledusername);
    CWipedText::wipe(m_scrambledpassword);
    m_scrambledusername = scrambled(userName);
    m_scrambledpassword = scrambled(password);
}

void CRVXAdapter::setCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                 const QString& privateKeyPassword)
{
    CWipedText::wipe(m_certificatepath);
    CWipedText::wipe(m_privatekeypath);
    CWipedText::wipe(m_privatekeypassword);
    m_certificatepath = certificatePath;
    m_privatekeypath = privateKeyPath;
    m_privatekeypassword = privateKeyPassword;
}

void CRVXAdapter::getCredentials(QString& userName, QString& password) const
{
    userName = unscrambled(m_scrambledusername);
    password = unscrambled(m_scrambledpassword);
}

int CRVXAdapter::initializeKeys()
{
    NUV_INFO(QStringLiteral("Initializing keys"));
    // The key file is only replaced when the pass phrase can go into the record: a record
    // that cannot be read still holds the pass phrase of the key file there now.
    HSharedPtr existing;
    if (CNUVOmbrixDetails::readRecord(existing) == CNUVOmbrixDetails::ReadResult::Unreadable) {
        return 1;
    }
    m_crypto.reset(new CCryptoInterface(CCryptoInterface::kDefaultKeyLength));

    NUV_DEBUG(QStringLiteral("Generate pass phrase using generateKey"));
    int rc = m_crypto->generateKey(CCryptoInterface::PassPhrase);
    if (rc != 0) {
        return rc;
    }
    NUV_DEBUG(QStringLiteral("Generate AES key"));
    rc = m_crypto->generateKey(CCryptoInterface::SessionKey);
    if (rc != 0) {
        return rc;
    }

    NUV_INFO(QStringLiteral("Export the AES key using passphrase"));
    QString wrapped;
    rc = m_crypto->exportKey(CCryptoInterface::SessionKey, wrapped, true);
    if (rc != 0) {
        return rc;
    }
    NUV_INFO(QStringLiteral("Store AES key in file"));
    QByteArray keyText = wrapped.toLatin1();
    CWipedText::wipe(wrapped);
    const bool written = CSecretFile::write(m_aeskeyfile, keyText);
    CWipedText::wipe(keyText);
    if (!written) {
        NUV_ERROR(QStringLiteral("Failed to write AES key to file %1").arg(m_aeskeyfile));
        return 1;
    }

    NUV_INFO(QStringLiteral("Export the passphrase"));
    QString passphrase;
    rc = m_crypto->exportKey(CCryptoInterface::PassPhrase, passphrase, false);
    if (rc != 0) {
        return rc;
    }
    NUV_INFO(QStringLiteral("Store passphrase in DB"));
    rc = storeCredentials(passphrase, QString(), QString(), 0);
    CWipedText::wipe(passphrase);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to update Ombrix credentials to DB"));
    }
    return rc;
}

int CRVXAdapter::loadStoredKeys(bool loadCredentials)
{
    m_crypto.reset(new CCryptoInterface(CCryptoInterface::kDefaultKeyLength));
    HSharedPtr record;
    if (CNUVOmbrixDetails::readRecord(record) != CNUVOmbrixDetails::ReadResult::Read) {
        return 1;
    }

    QString passphrase = textOf(record, kPassphrase);
    int rc = m_crypto->importKey(CCryptoInterface::PassPhrase, passphrase, false);
    CWipedText::wipe(passphrase);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to import passphrase key"));
        return rc;
    }
    QByteArray keyText;
    if (!CSecretFile::read(m_aeskeyfile, keyText)) {
        NUV_ERROR(QStringLiteral("Failed to read from AES file"));
        return 1;
    }
    QString wrapped = QString::fromLatin1(keyText);
    CWipedText::wipe(keyText);
    rc = m_crypto->importKey(CCryptoInterface::SessionKey, wrapped, true);
    CWipedText::wipe(wrapped);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to import session key"));
        return rc;
    }
    if (!loadCredentials) {
        return 0;
    }

    NUV_INFO(QStringLiteral("Loading ombrix credentials"));
    QString userName = textOf(record, kUserName);
    QString password;
    if (!decryptStored(*m_crypto, textOf(record, kPassword), password)) {
        NUV_ERROR(QStringLiteral("Unable to decrypt ombrix credentials"));
    }
    NUV_INFO(QStringLiteral("Loading ombrix certificate"));
    const QString certificatePath = textOf(record, kCertificatePath);
    const QString privateKeyPath = textOf(record, kPrivateKeyPath);
    QString privateKeyPassword;
    if (!decryptStored(*m_crypto, textOf(record, kPrivateKeyPassword), privateKeyPassword)) {
        NUV_ERROR(QStringLiteral("Unable to decrypt ombrix certificate"));
    }

    if (!certificatePath.isEmpty()) {
        setCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    }
    if (!userName.isEmpty()) {
        setCredentials(userName, password);
    }
    CWipedText::wipe(userName);
    CWipedText::wipe(password);
    CWipedText::wipe(privateKeyPassword);
    return 0;
}

int CRVXAdapter::storeCredentials(const QString& passphrase, const QString& userName, const QString& passwordCipher,
                                  int providerType)
{
    return storeLoginData({"DB contain Ombrix credentials, updating the entry",
                           "DB does not contain Ombrix credentials, creating a new entry"},
                          {{kPassphrase, passphrase}, {kUserName, userName}, {kPassword, passwordCipher}},
                          providerType);
}

int CRVXAdapter::storeCertificate(const QString& passphrase, const QString& certificatePath,
                                  const QString& privateKeyPath, const QString& privateKeyPasswordCipher,
                                  int providerType)
{
    return storeLoginData({"DB contain Ombrix certificate, updating the entry",
                           "DB does not contain Ombrix certificate, creating a new entry"},
                          {{kPassphrase, passphrase},
                           {kCertificatePath, certificatePath},
                           {kPrivateKeyPath, privateKeyPath},
                           {kPrivateKeyPassword, privateKeyPasswordCipher}},
                          providerType);
}

int CRVXAdapter::removeCredentials()
{
    return removeLoginData(m_aeskeyfile, {"DB contain Ombrix credentials, removing it",
                                          "DB does not contain Ombrix credentials, doing nothing",
                                          {kUserName, kPassword},
                                          kCertificatePath});
}

int CRVXAdapter::removeCertificate()
{
    return removeLoginData(m_aeskeyfile, {"DB contain Ombrix certificate, removing it",
                                          "DB does not contain Ombrix certificate, doing nothing",
                                          {kCertificatePath, kPrivateKeyPath, kPrivateKeyPassword},
                                          kUserName});
}
