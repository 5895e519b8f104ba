/*
 * Takes the settings file out of a mounted image during a self-update and has a companion executor
 * apply its entries. A run checks the state, mounts the image, finds and parses the file, passes
 * the parsed list to the companion and dismounts. execute() holds the mount and the dismount, and
 * importFrom() does the work between them, so each early return there still reaches the dismount.
 * The state check has to come first, because it is also the null check for the metadata copy that
 * execute() goes on to use.
 */
#include "cimportconfigfromwpkcommandexecutor.h"

#include "cconfigfilereader.h"
#include "cisomounter.h"
#include "cnuvmetadatainterface.h"
#include "namespacename.h"

#include <QDir>
#include <QFileInfo>
#include <QRegExp>

#include <algorithm>

namespace {

const char kMediaType[] = "DVD";
// The mounter's answer while the controller's virtual media serves another image.
const int kMediaBusy = 29;
const char kConfigDirectoryPattern[] = "zqnuv-1.0.1-*.linux.x86_64_conf";
const char kConfigFile[] = "nuv_cfg.dat";

// "packages" under the mount point, else "zq/swpackages"; empty when neither is there.
QString packageDirectory(const QString& mountPoint)
{
    for (const char* tree : {"/packages", "/zq/swpackages"}) {
        const QString directory = mountPoint + QLatin1String(tree);
        if (QFileInfo(directory).isDir()) {
            return directory;
        }
    }
    return QString();
}

// The first matching sub-directory by lower-case name; empty when none matches.
QString configDirectory(const QString& packages)
{
    // Wildcard syntax takes the dots literally and lets only "*" stand for other text, and
    // exactMatch() needs the whole name to fit. "ZQNUV-1.0.1-7.linux.x86_64_conf" matches, while
    // the same name with ".bak" after it does not.
    const QRegExp pattern(QLatin1String(kConfigDirectoryPattern), Qt::CaseInsensitive, QRegExp::Wildcard);
    QStringList names;
    for (const QString& name : QDir(packages).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (pattern.exactMatch(name)) {
            names << name;
        }
    }
    if (names.isEmpty()) {
        return QString();
    }
    // The order is by text and not by number: of two names that differ only in "-10." and "-9.",
    // the one with 10 comes first and is picked.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    return names.first();
}

} // namespace

// The base class gets the caller's pointer, while this class reads its settings through its own
// copy. A null pointer is accepted here and turns into a refusal in isCommandAllowed().
CImportConfigFromWPKCommandExecutor::CImportConfigFromWPKCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    CRVXInterface* rvxInterface, const HIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface),
      m_metadatacopy(metadataInterface != nullptr ? new CNUVMetadataInterface(*metadataInterface) : nullptr),
      m_rvxAdapter(rvxAdapter), m_rvxInterface(rvxInterface), m_parameters(parameters), m_setExecutor(setExecutor)
{
    buildSetKeyMaps(m_userKeys, m_internalKeys);
}

CImportConfigFromWPKCommandExecutor::~CImportConfigFromWPKCommandExecutor() = default;

// Both conditions must hold: a self-update with the request status "Staged" is refused, and so is
// "Installing" without the self-update flag. A missing facade is only logged, the other refusals
// are also put out as a message.
bool CImportConfigFromWPKCommandExecutor::isCommandAllowed()
{
    if (m_metadatacopy == nullptr) {
        NUV_ERROR(QStringLiteral("No namespace facade for the import's state check"));
        return false;
    }
    const QString state = m_metadatacopy->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    if (m_metadatacopy->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate")) &&
        state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    output(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state), false, true,
           OK_INFO, AK_NONE);
    return false;
}

int CImportConfigFromWPKCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return 1;
    }
    output(QStringLiteral("Importing configuration settings"), false, true, OK_INFO, AK_NONE);
    const QString imageUrl = m_metadatacopy->getString(NamespaceName::Settings, QStringLiteral("UriBaseline"));
    CIsoMounter mounter(m_rvxAdapter);
    QStringList mountPoints;
    const int mounted = mounter.mountIso(imageUrl, mountPoints, QLatin1String(kMediaType));
    if (mounted != 0) {
        NUV_ERROR(mounted == kMediaBusy ? QStringLiteral("Unable to mount WPK because Ombrix virtual media is busy")
                                        : QStringLiteral("Unable to mount WPK"));
        return mounted;
    }
    const int result = importFrom(mountPoints);
    NUV_INFO(QStringLiteral("Dismounting ISO\n"));
    // A failed dismount is only logged, so the caller still gets the import's own result.
    if (mounter.dismountIso(QLatin1String(kMediaType)) != 0) {
        NUV_INFO(QStringLiteral("Dismounting ISO failed\n"));
    }
    return result;
}

int CImportConfigFromWPKCommandExecutor::importFrom(const QStringList& mountPoints)
{
    const QString path = findConfigFile(mountPoints);
    // findConfigFile() builds the path from directories it has seen but does not look for the file
    // itself, so its existence is tested here. With no matching directory the path is empty, and
    // so is its place in the message.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        output(QStringLiteral("Config file %1 does not exist in WPK").arg(path), false, true, OK_ERROR, AK_NONE);
        return 0;
    }
    // The list is local, so entries gathered before a parse error are dropped and the companion
    // does not run on half a file.
    HIntentList parameters;
    if (!parseConfigFile(path, parameters)) {
        output(QStringLiteral("Error while reading config file %1").arg(path), false, true, OK_ERROR, AK_NONE);
        return 0;
    }
    if (m_setExecutor.isNull()) {
        NUV_ERROR(QStringLiteral("No set executor to apply the imported settings"));
        return 1;
    }
    // The companion gets the file's entries, not the command's own m_parameters, and needs them
    // before it runs.
    m_setExecutor->setParameters(parameters);
    const int result = m_setExecutor->execute();
    if (result == 0) {
        output(QStringLiteral("Configuration settings imported successfully and will take effect during stage/deploy "
                              "operation"),
               false, true, OK_INFO, AK_NONE);
    } else {
        output(QStringLiteral("Failed to import configuration settings"), false, true, OK_ERROR, AK_NONE);
    }
    return result;
}

// The first mount point with a package tree decides: if that tree has no matching configuration
// directory the search ends, even when a later mount point has one. A hit looks like "<mount
// point>/packages/zqnuv-1.0.1-7.linux.x86_64_conf/nuv_cfg.dat".
QString CImportConfigFromWPKCommandExecutor::findConfigFile(const QStringList& mountPoints)
{
    QString packages;
    for (const QString& mountPoint : mountPoints) {
        packages = packageDirectory(mountPoint);
        if (!packages.isEmpty()) {
            break;
        }
    }
    if (packages.isEmpty()) {
        return QString();
    }
    const QString directory = configDirectory(packages);
    if (directory.isEmpty()) {
        return QString();
    }
    return packages + QLatin1Char('/') + directory + QLatin1Char('/') + QLatin1String(kConfigFile);
}

bool CImportConfigFromWPKCommandExecutor::parseConfigFile(const QString& path, HIntentList& parameters) const
{
    // The value checks speak on the console, whatever this executor's flags.
    return CConfigFileReader(m_userKeys, m_internalKeys, false).read(path, parameters);
}
