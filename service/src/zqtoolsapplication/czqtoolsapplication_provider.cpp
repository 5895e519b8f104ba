// The provider version check: a controller that still carries an older version's
// provider gets it replaced, with the administrator's settings taken over from a backup.
#include "czqtoolsapplication.h"

#include "ccommandexecutorfactory.h"
#include "clogger.h"
#include "crootpath.h"
#include "nuvversion.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kProgramNamespace = QStringLiteral("ZQNUV");
const char kWorkDirectory[] = "/opt/nuv/tmp";
const char kSettingsBackup[] = "/opt/nuv/vital/backup_cfg.dat";
const char kOldSettingsBackup[] = "backup_cfg.dat";
const char kSelfUpdateBackup[] = "backup_cfg_selfupdate.dat"; // the export's name below the work directory

const char kVnicGuidance[] =
    "NUV application uses virtual NIC (VNIC) to communicate with Ombrix. Virtual NIC requires app account or Ombrix "
    "credentials to communicate to Ombrix. Use nuv appacount create -u <username> -p <password> to create app "
    "account. Use nuv -set ombrixusername=<username> ombrixpassword=<password> to set the Ombrix credentials. If "
    "Ombrix is in CAC mode, then use nuv -addcertificate <path_to_certificate_file> to set the certificate details";
const char kSecurityGuidance[] =
    "Ombrix is in a higher security mode. NUV needs credentials to communicate with Ombrix. Use nuv -set "
    "ombrixusername=<username> ombrixpassword=<password> to set the Ombrix credentials. If Ombrix is in CAC mode, "
    "then use nuv -addcertificate <path_to_certificate_file> to set the certificate details";

bool isOffline(const QString& mode)
{
    return mode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0;
}

// A field of a version text as a number; anything that is no number counts as 0.
int versionField(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

QString workFile(const char* name)
{
    return QDir(CRootPath::path(kWorkDirectory)).filePath(QLatin1String(name));
}

} // namespace

bool CZQTOOLSApplication::isProviderOfThisVersion(const QString& providerType)
{
    const QString version = QStringLiteral(NUV_VERSION_SHORT);
    QString versionWord = version;
    versionWord.replace(QLatin1Char('.'), QLatin1Char('_'));
    return providerType.contains(version) || providerType.contains(versionWord);
}

bool CZQTOOLSApplication::isProviderVersionBelow250(const QString& version)
{
    const QStringList fields = version.split(QLatin1Char('.'));
    const int major = versionField(fields.value(0));
    const int minor = versionField(fields.value(1));
    const int submajor = versionField(fields.value(2).section(QLatin1Char('-'), 0, 0));
    NUV_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    return major <= 1 || (major == 2 && minor <= 4);
}

QString CZQTOOLSApplication::providerMigrationBackup(const QString& serviceVersion)
{
    const QString selfUpdate = selfUpdateBackupPath();
    if (QFileInfo::exists(selfUpdate)) {
        return selfUpdate;
    }
    if (isProviderVersionBelow250(serviceVersion)) {
        NUV_INFO(QStringLiteral("Provider version is lower than 250"));
        const QString old = workFile(kOldSettingsBackup);
        if (QFileInfo::exists(old)) {
            return old;
        }
    }
    return CRootPath::path(kSettingsBackup);
}

int CZQTOOLSApplication::syncProviderVersion(bool guidance)
{
    // A page answered from the copy held since an earlier read brings no ETag: compared
    // with the local one it would always differ, and every pass and every command would
    // take the pages in twice. So the page is read itself, and the pages are taken in
    // here only when they changed since the program last did.
    QString controllerEtag;
    const QString providerType = m_metadataInterface.getZQNUVProviderType(controllerEtag, true);
    const QString localEtag = m_metadataInterface.getString(CJsonInterface::NUVDataDocument, QStringLiteral("etag"));
    initLocalDocuments();
    const QString mode = m_metadataInterface.getOperationMode();
    // Offline without QUENTAR the local documents lead, so the controller's are not taken.
    const bool offlineLocal = !m_isQuentar && isOffline(mode);
    if (!offlineLocal && (!localEtag.isEmpty() || !controllerEtag.isEmpty()) &&
        localEtag.compare(controllerEtag, Qt::CaseInsensitive) != 0) {
        m_metadataInterface.syncFromRVX(true, true, true, true);
    }

    if (providerType.isEmpty()) {
        NUV_INFO(QStringLiteral("Could not read provider type from OMBRIX"));
        if (guidance) {
            const bool vnic = m_rvxAdapter.isVnicMode();
            QString securityState;
            const bool stateRead = m_rvxAdapter.getSecurityState(securityState) == 0;
            if (vnic) {
                NUV_INFO(QLatin1String(kVnicGuidance));
            } else if (stateRead && securityState.compare(QLatin1String("Production"), Qt::CaseInsensitive) != 0) {
                NUV_LOG(LL_INFO, AK_SERVICE, QLatin1String(kSecurityGuidance));
            }
        }
        return 1;
    }

    NUV_INFO(QStringLiteral("The provider type from RVX is %1 and the zqnuvversion is %2")
                 .arg(providerType, QStringLiteral(NUV_VERSION_SHORT).replace(QLatin1Char('.'), QLatin1Char('_'))));
    if (isProviderOfThisVersion(providerType)) {
        if (offlineLocal) {
            m_metadataInterface.initNamespaces(true);
        }
        return 1;
    }
    return migrateProvider(guidance);
}

int CZQTOOLSApplication::migrateProvider(bool guidance)
{
    const bool selfUpdate = m_metadataInterface.getBool(kProgramNamespace, QStringLiteral("IsSelfUpdate"));
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Self Update flag on RVX is %1").arg(selfUpdate ? 1 : 0));
    if (selfUpdate) {
        // The settings of the version that goes, for the new provider to take over.
        const CCommandExecutorSharedPtr backup = CCommandExecutorFactory::createBackupExportExecutor(
            guidance, true, QLatin1String(kSelfUpdateBackup), &m_metadataInterface, true);
        if (!backup.isNull()) {
            backup->setApplicationServices(executorServices());
            backup->execute();
        }
    }
    NUV_INFO(QStringLiteral("Provider Migration: Removing NUV external provider"));
    const QString serviceVersion = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("ServiceVersion"));
    QString etag;
    const int removed = m_rvxAdapter.deregisterProvider(etag);
    if (removed != 0) {
        // Nothing local is touched yet, so the next pass starts over.
        NUV_ERROR(QStringLiteral("Failed to remove the NUV external Provider"));
        return removed;
    }
    NUV_INFO(QStringLiteral("Successfully removed NUV external Provider"));
    for (const char* name : {"ZQNUV", "Settings", "SystemInventory"}) {
        m_metadataInterface.resetNamespace(QLatin1String(name));
    }
    NUV_INFO(QStringLiteral("Importing settings from backup"));
    m_metadataInterface.initNamespaces(true);

    const QString backup = providerMigrationBackup(serviceVersion);
    if (backup == selfUpdateBackupPath()) {
        // Renamed aside once it took, so that a later migration does not bring it back.
        const int result =
            importSelfUpdateBackup(guidance, &m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, m_isQuentar);
        m_metadataInterface.setBool(kProgramNamespace, QStringLiteral("IsSelfUpdate"), false);
        return result;
    }
    return importSettingsFromBackup(guidance, &m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, m_isQuentar, backup,
                                    false);
}
