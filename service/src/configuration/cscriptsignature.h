#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Decides whether a configuration script from the controller may run: its detached
// signature must verify by a key whose fingerprint the build trusts.
//
// The threat: a script and the keys that come with it (on the appliance's floppy image)
// are outside input, and whoever can place a script can place a key beside it. So those
// keys only name a signer, never vouch for one: they go into a keyring made for the one
// check (mode 0700, removed afterwards, never the account's own), and the signer gpg
// reports must be a trusted fingerprint of the build setting (NUV_CONFIGURE_SIGNING_KEYS).
// gpg runs by argument list, file names after "--", and only its machine-readable status
// lines decide. Without trusted fingerprints nothing verifies.
class CScriptSignature
{
public:
    enum class Result {
        Verified,
        NoKeys,       // no regular ".pub" file in the key directory
        ImportFailed, // gpg refused the keys, or the keyring could not be made
        NotVerified,  // a bad signature, or none by a trusted key
    };

    // Trusts the build's fingerprints.
    CScriptSignature();
    // Trusts these fingerprints (hexadecimal, any case; blanks ignored).
    explicit CScriptSignature(const QStringList& trustedFingerprints);

    // Imports the ".pub" files of keyDirectory into a keyring of its own, then verifies
    // signatureFile as the detached signature of file.
    Result verify(const QString& keyDirectory, const QString& signatureFile, const QString& file) const;

    // The fingerprint of the trusted key that made a good signature, from gpg's status
    // lines ("--status-fd"); empty when a signature is bad or none is by a trusted key.
    static QString trustedSigner(const QByteArray& status, const QStringList& trustedFingerprints);
    // The ".pub" files of the directory that are regular files (no links), by name.
    static QStringList publicKeyFiles(const QString& directory);
    // The build setting's fingerprints.
    static QStringList buildFingerprints();

private:
    static QString normalised(const QString& fingerprint);

    QStringList m_trusted; // normalised: upper case, no blanks
};
