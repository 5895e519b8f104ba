#pragma once

#include "csecurityutility.h"

// The package verifier of this host. This build does not carry the checks yet, so every
// one of them fails: nothing staged counts as verified.
class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    CSecurityUtilityLinux();
    ~CSecurityUtilityLinux() override;

    int verifyComponents(const QString& stagingDirectory) override;
    int verifyRpmSignature(const QString& packagePath) override;
    int verifyXupFiles(const QString& stagingDirectory) override;
    // knownKeyPresent is cleared.
    int importKnownKeys(bool& knownKeyPresent) override;
    int hasKnownKey(const QString& packagePath) override;

    QString stagingDirectory() const { return m_stagingdirectory; }

private:
    // Answers 1 with one log line naming the check.
    static int unavailable(const QString& check, const QString& subject);

    // The directory of the last verifyComponents or verifyXupFiles.
    QString m_stagingdirectory;
};
