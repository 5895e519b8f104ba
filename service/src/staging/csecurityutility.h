#pragma once

#include <QSharedPointer>
#include <QString>

// The package verifier as its users see it: checks of what staging brought into the
// staging directory and of the signing keys. Every operation answers 0 when the check
// passed and 1 otherwise; none throws. The order of the slots is part of the contract:
// the first five are the checks, the key import of a directory comes after them.
class CSecurityUtility
{
public:
    virtual ~CSecurityUtility() = default;
    // The self-extracting and RPM packages of the staging directory.
    virtual int verifyComponents(const QString& stagingDirectory) = 0;
    // The package's signature verified by a key of the host's rpm key store.
    virtual int verifyRpmSignature(const QString& packagePath) = 0;
    // The update manager's own files in the staging directory.
    virtual int verifyXupFiles(const QString& stagingDirectory) = 0;
    // Installs the maker's known keys that the host lacks; knownKeyPresent tells
    // whether one of them was installed already.
    virtual int importKnownKeys(bool& knownKeyPresent) = 0;
    // 0 when the package is signed by one of the maker's known keys.
    virtual int hasKnownKey(const QString& packagePath) = 0;
    // Imports the public keys of a directory and records the new ones. With
    // keysInDirectory the directory is used as it is; otherwise the installation's key
    // collection is put into it first.
    virtual int importPublicKeys(const QString& directory, bool keysInDirectory) = 0;
};

// How the factory's chain shares one verifier.
typedef QSharedPointer<CSecurityUtility> CSecurityUtilitySharedPtr;
