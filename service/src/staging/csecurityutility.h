#pragma once

#include <QSharedPointer>
#include <QString>

// The package verifier as its users see it: checks of what staging brought into the
// staging directory and of the signing keys. Every operation answers 0 when the check
// passed and 1 otherwise; none throws. The order of the slots is part of the contract.
class CSecurityUtility
{
public:
    virtual ~CSecurityUtility() = default;
    // The self-extracting and RPM packages of the staging directory.
    virtual int verifyComponents(const QString& stagingDirectory) = 0;
    virtual int verifyRpmSignature(const QString& packagePath) = 0;
    // The update manager's own files in the staging directory.
    virtual int verifyXupFiles(const QString& stagingDirectory) = 0;
    virtual int importKnownKeys(bool& knownKeyPresent) = 0;
    // 0 when the package is signed by one of the maker's known keys.
    virtual int hasKnownKey(const QString& packagePath) = 0;
};

// How the factory's chain shares one verifier.
typedef QSharedPointer<CSecurityUtility> CSecurityUtilitySharedPtr;
