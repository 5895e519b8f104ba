#include "csecurityutilitylinux.h"

#include "clogger.h"

CSecurityUtilityLinux::CSecurityUtilityLinux() = default;

CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;

int CSecurityUtilityLinux::unavailable(const QString& check, const QString& subject)
{
    NUV_ERROR(
        QStringLiteral("Package verification is not available in this build: %1 of %2 failed").arg(check, subject));
    return 1;
}

int CSecurityUtilityLinux::verifyComponents(const QString& stagingDirectory)
{
    m_stagingdirectory = stagingDirectory;
    return unavailable(QStringLiteral("component check"), stagingDirectory);
}

int CSecurityUtilityLinux::verifyRpmSignature(const QString& packagePath)
{
    return unavailable(QStringLiteral("signature check"), packagePath);
}

int CSecurityUtilityLinux::verifyXupFiles(const QString& stagingDirectory)
{
    m_stagingdirectory = stagingDirectory;
    return unavailable(QStringLiteral("update manager check"), stagingDirectory);
}

int CSecurityUtilityLinux::importKnownKeys(bool& knownKeyPresent)
{
    knownKeyPresent = false;
    return unavailable(QStringLiteral("key import"), QStringLiteral("the known keys"));
}

int CSecurityUtilityLinux::hasKnownKey(const QString& packagePath)
{
    return unavailable(QStringLiteral("signing key check"), packagePath);
}
