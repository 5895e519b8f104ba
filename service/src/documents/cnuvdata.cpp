/*
 * Fills a status document with its starting values: service state and version, mode, polling
 * interval, staging directory and several flags. Two of the defaults are worked out instead of
 * fixed: the mode follows the global gServerSupported, and the staging path is built below the
 * system's temporary directory. Both are read during construction, so an existing instance does
 * not follow later changes.
 */
#include "cnuvdata.h"

#include "cglobal.h"
#include "chintentprototype.h"
#include "nuvconstants.h"
#include "nuvversion.h"

#include <QDir>

namespace {
// Built during static initialisation, before the server check, so it carries "autostage".
const CHIntentPrototype<CNUVData> gPrototype;

// Returns an empty string when the lookup gives anything but 1, so that the directory name is not
// joined to an empty base and taken as a relative path.
QString defaultStagingDirectory()
{
    QString base;
    if (CGlobal::getSystemTempDirectory(base) != 1) {
        return QString();
    }
    return QDir(base).filePath(QString::fromLatin1(NuvConstants::StagingDirectoryName));
}
} // namespace

CNUVData::CNUVData() : CHIntentInheritor(QStringLiteral("CNUVData"))
{
    setString(QStringLiteral("ServiceState"), QStringLiteral("Disabled"));
    setString(QStringLiteral("ServiceVersion"), QStringLiteral(NUV_VERSION));
    // Chosen per construction: instances made before and after a change of gServerSupported can
    // differ in mode.
    setString(QStringLiteral("Mode"), gServerSupported ? QStringLiteral("autostage") : QStringLiteral("ondemand"));
    setInt(QStringLiteral("PollingIntervalInMinutes"), 5);
    setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    setString(QStringLiteral("StagingDirectory"), defaultStagingDirectory());
    setBool(QStringLiteral("IsSelfUpdate"), false);
    setInt(QStringLiteral("ZQXUPPID"), 0);
    setString(QStringLiteral("LastBootUptime"), QStringLiteral("None"));
    setString(QStringLiteral("LastOperationTime"), QStringLiteral("None"));
    setString(QStringLiteral("LastUpdatedOmbrixTimeStamp"), QStringLiteral("None"));
    setBool(QStringLiteral("IsMaintenanceModeSet"), true);
    setBool(QStringLiteral("IsFirewallLoaded"), true);
    setBool(QStringLiteral("IsFirewallEnabled"), false);
    setString(QStringLiteral("Verify"), QStringLiteral("autoVerify"));
    setString(QStringLiteral("SelfUpdateStatus"), QStringLiteral("None"));
    setString(QStringLiteral("NUVCompName"), QString());
    setString(QStringLiteral("ID"), QStringLiteral("ZQNUV"));
    setString(QStringLiteral("etag"), QString());
    setBool(QStringLiteral("isWriteSynced"), true);
    setStringList(QStringLiteral("Capabilities"), QStringList{QStringLiteral("BundleRuntimeUpdate")});
    setBool(QStringLiteral("IsStagingPathValid"), true);
    enableActiveRecord();
}
