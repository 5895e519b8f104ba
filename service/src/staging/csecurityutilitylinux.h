#pragma once

#include "csecurityutility.h"
#include "cstagingsettings.h"

#include <QStringList>

class CVerifierCommand;

// The package verifier of this host. It trusts only what the installation ships: the
// checksum lists and key files of the trust directory (CStagingSettings::trustDirectory)
// and the maker's signing keys of the stage settings. Lists of the same names that came
// with an image are removed before the trusted copy is put in their place.
//
// Every tool (sha512sum, rpm, tar) runs by argument list with "--" before its operands,
// in the directory it works on, its output read through a pipe; the process's own
// working directory never changes. Checks of one staging directory must still not
// overlap, as the imported-key list and the key store are shared.
class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    // The installation's stage settings and trust directory.
    CSecurityUtilityLinux();
    CSecurityUtilityLinux(const CStagingSettings& settings, const QString& trustDirectory);
    ~CSecurityUtilityLinux() override;

    int verifyComponents(const QString& stagingDirectory) override;
    int verifyRpmSignature(const QString& packagePath) override;
    int verifyXupFiles(const QString& stagingDirectory) override;
    int importKnownKeys(bool& knownKeyPresent) override;
    int hasKnownKey(const QString& packagePath) override;
    int importPublicKeys(const QString& directory, bool keysInDirectory) override;

    QString stagingDirectory() const { return m_stagingdirectory; }

    // The key packages of an "rpm -q gpg-pubkey" listing whose name is exactly
    // "gpg-pubkey-<shortKeyId>-<stamp>" (the id compared in lower case).
    static QStringList installedKeyPackages(const QString& listing, const QString& shortKeyId);
    // ".GPGimportkeys" in "/opt/nuv": the key packages recorded as the maker's, each
    // followed by ";".
    static QString importedKeyListPath();

    // The steps of the checks, each answering 0 (passed) or 1.
    // Names of the staging directory that the unsigned-components list has as OK.
    int verifyComponentChecksums(const QStringList& packages);
    int verifyRpmPackages();
    // signerKeyIds: the short ids of the keys that verified the package's signatures.
    int verifyRpmSigner(const QString& packageName, const QStringList& signerKeyIds);
    QStringList readImportedKeyList();
    bool appendImportedKey(const QString& keyPackage);
    QStringList getXupVersionsFromBuildFiles(const QStringList& buildFiles) const;
    int verifyXupVersions(const QStringList& versions);
    int verifyXupVersion(const QString& version);
    int importKeysFromDirectory(const QString& directory);

private:
    // The trusted file of that name copied into the directory, after any file of that
    // name there was removed; false when no trusted copy could be put there.
    bool placeTrustedFile(const QString& name, const QString& directory) const;
    // One listing of the host's installed keys; false (logged) when rpm did not answer.
    static bool queryInstalledKeys(QString& listing);
    // The listing the signer checks of one verification share.
    bool installedKeysOfThisCheck(QString& listing);
    int importKeyCopies(const QStringList& copies, bool& knownKeyPresent);
    // The files of the update manager's run that the list's checks left out.
    QStringList filesNotCovered(const QByteArray& checkOutput) const;

    QString m_stagingdirectory; // the directory of the last verifyComponents or verifyXupFiles
    CStagingSettings m_settings;
    QString m_trustDirectory;
    QString m_keyListing;
    bool m_haveKeyListing = false;
};
