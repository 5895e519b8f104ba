// The stored controller credentials and the session key that protects them.
#include "crvxadapter.h"

#include "ccredentialscrambler.h"
#include "ccryptointerface.h"
#include "chintent.h"
#include "clogger.h"
#include "cnuvombrixdetails.h"
#include "credfishlib.h"
#include "crequestlock.h"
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

enum class KeyStep { None, PassPhrase, KeyFile, SessionKey };

// The pass phrase of the record and the session key of the key file into crypto; 0, or
// the failing step's code with the step in failed (1 for an unreadable key file).
int importKeys(const HSharedPtr& record, const QString& keyFile, CCryptoInterface& crypto, KeyStep& failed)
{
    QString passphrase = textOf(record, kPassphrase);
    int rc = crypto.importKey(CCryptoInterface::PassPhrase, passphrase, false);
    CWipedText::wipe(passphrase);
    if (rc != 0) {
        failed = KeyStep::PassPhrase;
        return rc;
    }
    QByteArray keyText;
    if (!QFileInfo::exists(keyFile) || !CSecretFile::read(keyFile, keyText)) {
        failed = KeyStep::KeyFile;
        return 1;
    }
    QString wrapped = QString::fromLatin1(keyText);
    CWipedText::wipe(keyText);
    rc = crypto.importKey(CCryptoInterface::SessionKey, wrapped, true);
    CWipedText::wipe(wrapped);
    if (rc != 0) {
        failed = KeyStep::SessionKey;
    }
    return rc;
}

// A stored cipher text under the new keys: re-encrypted when the previous keys decrypt
// it, else empty (it could never be read again).
QString reencrypted(CCryptoInterface* previous, CCryptoInterface& fresh, const QString& cipher, const QString& name)
{
    if (cipher.isEmpty()) {
        return QString();
    }
    QString plain;
    QString result;
    if (previous == nullptr || previous->decrypt(cipher, plain) != 0 || fresh.encrypt(plain, result) != 0) {
        NUV_WARN(
            QStringLiteral("The stored %1 cannot be decrypted under the keys being replaced; it is cleared").arg(name));
        result.clear();
    }
    CWipedText::wipe(plain);
    return result;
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
    if (m_redfishlib) {
        m_redfishlib->setCredentials(userName, password);
        return;
    }
    // The access object comes with them: it detects the controller and logs in now.
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return;
    }
    createRedfishLib(userName, password);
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
    if (m_redfishlib) {
        m_redfishlib->setOmbrixCertificate(certificatePath, privateKeyPath, privateKeyPassword);
        return;
    }
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return;
    }
    QString userName;
    QString password;
    getCredentials(userName, password);
    createRedfishLib(userName, password);
    CWipedText::wipe(userName);
    CWipedText::wipe(password);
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
    HSharedPtr record;
    const CNUVOmbrixDetails::ReadResult read = CNUVOmbrixDetails::readRecord(record);
    if (read == CNUVOmbrixDetails::ReadResult::Unreadable) {
        return 1;
    }
    // The passwords stored under the keys that go are kept under the new ones while the
    // old keys can still decrypt them.
    std::unique_ptr<CCryptoInterface> previous = std::move(m_crypto);
    if (!previous && read == CNUVOmbrixDetails::ReadResult::Read) {
        previous.reset(new CCryptoInterface(CCryptoInterface::kDefaultKeyLength));
        KeyStep failed = KeyStep::None;
        if (importKeys(record, m_aeskeyfile, *previous, failed) != 0) {
            previous.reset();
        }
    }
    std::unique_ptr<CCryptoInterface> fresh(new CCryptoInterface(CCryptoInterface::kDefaultKeyLength));
    // Until the key file changes, the keys in use stay those of before.
    const auto keepPrevious = [&](int rc) {
        m_crypto = std::move(previous);
        return rc;
    };

    NUV_DEBUG(QStringLiteral("Generate pass phrase using generateKey"));
    int rc = fresh->generateKey(CCryptoInterface::PassPhrase);
    if (rc != 0) {
        return keepPrevious(rc);
    }
    NUV_DEBUG(QStringLiteral("Generate AES key"));
    rc = fresh->generateKey(CCryptoInterface::SessionKey);
    if (rc != 0) {
        return keepPrevious(rc);
    }
    NUV_INFO(QStringLiteral("Export the AES key using passphrase"));
    QString wrapped;
    rc = fresh->exportKey(CCryptoInterface::SessionKey, wrapped, true);
    if (rc != 0) {
        return keepPrevious(rc);
    }
    NUV_INFO(QStringLiteral("Export the passphrase"));
    QString passphrase;
    rc = fresh->exportKey(CCryptoInterface::PassPhrase, passphrase, false);
    if (rc != 0) {
        CWipedText::wipe(wrapped);
        return keepPrevious(rc);
    }
    if (read != CNUVOmbrixDetails::ReadResult::Read) {
        record.reset(new CNUVOmbrixDetails());
    }
    record->setString(kPassphrase, passphrase);
    CWipedText::wipe(passphrase);
    for (const QString& name : {kPassword, kPrivateKeyPassword}) {
        record->setString(name, reencrypted(previous.get(), *fresh, textOf(record, name), name));
    }
    record->setBool(kIsRead, false);

    // Key file first, then the record: an interruption between the two leaves keys that
    // do not match, which the next save replaces (prepareKeys).
    NUV_INFO(QStringLiteral("Store AES key in file"));
    QByteArray keyText = wrapped.toLatin1();
    CWipedText::wipe(wrapped);
    const bool written = CSecretFile::write(m_aeskeyfile, keyText);
    CWipedText::wipe(keyText);
    if (!written) {
        NUV_ERROR(QStringLiteral("Failed to write AES key to file %1").arg(m_aeskeyfile));
        return keepPrevious(1);
    }
    NUV_INFO(QStringLiteral("Store passphrase in DB"));
    if (!CNUVOmbrixDetails::writeRecord(*record)) {
        NUV_ERROR(QStringLiteral("Failed to update Ombrix credentials to DB"));
        return 1;
    }
    m_crypto = std::move(fresh);
    return 0;
}

int CRVXAdapter::prepareKeys()
{
    QByteArray keyText;
    if (!QFileInfo::exists(m_aeskeyfile) || !CSecretFile::read(m_aeskeyfile, keyText)) {
        return initializeKeys();
    }
    const bool empty = keyText.trimmed().isEmpty();
    CWipedText::wipe(keyText);
    if (empty) {
        NUV_INFO(QStringLiteral("File content is empty"));
        return initializeKeys();
    }
    if (m_crypto) {
        return 0;
    }
    const int rc = loadStoredKeys(false);
    if (rc == 0) {
        return 0;
    }
    // Keys that do not match each other (an interrupted key change, a damaged file) can
    // never decrypt anything again: new keys keep the credentials savable.
    HSharedPtr record;
    if (CNUVOmbrixDetails::readRecord(record) == CNUVOmbrixDetails::ReadResult::Read) {
        NUV_WARN(QStringLiteral("The stored keys do not match; new keys are made"));
    }
    return initializeKeys();
}

int CRVXAdapter::loadStoredKeys(bool loadCredentials)
{
    m_crypto.reset(new CCryptoInterface(CCryptoInterface::kDefaultKeyLength));
    HSharedPtr record;
    if (CNUVOmbrixDetails::readRecord(record) != CNUVOmbrixDetails::ReadResult::Read) {
        return 1;
    }
    KeyStep failed = KeyStep::None;
    const int rc = importKeys(record, m_aeskeyfile, *m_crypto, failed);
    if (rc != 0) {
        // Half-imported keys would encrypt under an empty session key.
        m_crypto.reset();
    }
    switch (failed) {
    case KeyStep::PassPhrase:
        NUV_ERROR(QStringLiteral("Failed to import passphrase key"));
        return rc;
    case KeyStep::KeyFile:
        NUV_ERROR(QStringLiteral("Failed to read from AES file"));
        return 1;
    case KeyStep::SessionKey:
        NUV_ERROR(QStringLiteral("Failed to import session key"));
        return rc;
    case KeyStep::None:
        break;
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

int CRVXAdapter::saveOmbrixCredentials(const QString& userName, const QString& password)
{
    int rc = prepareKeys();
    if (rc != 0) {
        return rc;
    }
    QString cipher;
    rc = m_crypto->encrypt(password, cipher);
    if (rc != 0) {
        return rc;
    }
    rc = storeCredentials(QString(), userName, cipher, 0);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to update Ombrix credentials to DB"));
        return rc;
    }
    setCredentials(userName, password);
    return 0;
}

int CRVXAdapter::saveOmbrixCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                       const QString& privateKeyPassword)
{
    int rc = prepareKeys();
    if (rc != 0) {
        return rc;
    }
    QString cipher;
    rc = m_crypto->encrypt(privateKeyPassword, cipher);
    if (rc != 0) {
        return rc;
    }
    rc = storeCertificate(QString(), certificatePath, privateKeyPath, cipher, 0);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to update Ombrix certificate to DB"));
        return rc;
    }
    setCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    return 0;
}

int CRVXAdapter::loadOmbrixCredentials()
{
    if (!QFileInfo::exists(m_aeskeyfile)) {
        // The stored login data were removed: what this process loaded goes too. A
        // certificate counts only when it came with the stored keys, so that one given on
        // this run's command line stays.
        if (!m_scrambledusername.isEmpty() || !m_scrambledpassword.isEmpty() ||
            (m_crypto && !m_certificatepath.isEmpty())) {
            resetLoadedCredentials();
        }
        return 0;
    }
    HSharedPtr record;
    if (CNUVOmbrixDetails::readRecord(record) != CNUVOmbrixDetails::ReadResult::Read) {
        return 1;
    }
    // Either kind of login data logs in: a certificate alone serves a controller that
    // takes certificate logins.
    const bool credentials = !textOf(record, kUserName).isEmpty() && !textOf(record, kPassword).isEmpty();
    if (!credentials && textOf(record, kCertificatePath).isEmpty()) {
        return 1;
    }
    if (m_crypto) {
        const bool loaded = credentials ? !m_scrambledusername.isEmpty() && !m_scrambledpassword.isEmpty()
                                        : !m_certificatepath.isEmpty();
        if (loaded) {
            return 1;
        }
        resetLoadedCredentials();
    }
    return loadStoredKeys(true);
}
