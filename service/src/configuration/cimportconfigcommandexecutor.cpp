/*
 * Reads a configuration file into a parameter list and lets the set executor apply it, then in
 * some runs restores the system inventory from the JSON file that the export wrote. execute first
 * checks the request state, then imports, then decides about the inventory, whose outcome is
 * logged without changing the result. The key maps filled in the constructor serve each
 * CConfigFileReader, which is created anew for every call.
 */
#include "cimportconfigcommandexecutor.h"

#include "cconfigfilereader.h"
#include "cexportconfigcommandexecutor.h"
#include "cglobal.h"
#include "chintentjson.h"
#include "cnuvmetadatainterface.h"
#include "czqtoolssysteminventoryns.h"
#include "namespacename.h"

#include <QFileInfo>

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Compares without regard to letter case, so a stored "staged" matches "Staged".
bool isOneOf(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (sameWord(text, word)) {
            return true;
        }
    }
    return false;
}

} // namespace

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool serviceFlag, bool quietFlag,
                                                           CNUVMetadataInterface* metadataInterface,
                                                           const HIntentList& parameters,
                                                           const CCommandExecutorSharedPtr& setExecutor,
                                                           bool importEverythingFlag, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_parameters(parameters), m_setExecutor(setExecutor),
      m_importEverythingFlag(importEverythingFlag), m_offlineFlag(offlineFlag)
{
    // Must happen before any parsing or key lookup, as the readers get their keys from these two
    // maps.
    buildSetKeyMaps(m_userKeys, m_internalKeys);
}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

bool CImportConfigCommandExecutor::isCommandAllowed()
{
    if (!hasFacade(QStringLiteral("the import's state check"))) {
        return false;
    }
    const QString state = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
    // These three states pass here only during a self-update. Without one, "Staged" falls through
    // to the offline test below and is otherwise refused.
    if (selfUpdate && isOneOf(state, {"Staged", "Scheduled", "Installing"})) {
        return true;
    }
    if (isOneOf(state, {"Idle", "Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                        "InstalledPendingReboot"})) {
        return true;
    }
    const QString mode = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("OperationMode"));
    // A last way in for states refused so far: with "Installing", an operation mode of Offline and
    // the offline flag unset, the import is allowed. With the flag set, the mode does not help.
    if (!m_offlineFlag && sameWord(mode, "Offline")) {
        return true;
    }
    output(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state), true, true,
           OK_INFO, AK_NONE);
    return false;
}

int CImportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return 1;
    }
    output(QStringLiteral("Importing configuration settings"), true, true, OK_INFO, AK_NONE);
    const QString path = fileName();
    NUV_INFO(QStringLiteral("Importing from config file %1").arg(path));
    const int result = importFile(path);
    // Runs after a failed import too, and the import's result is returned unchanged.
    if (m_importEverythingFlag || m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"))) {
        // Read after the companion ran: a file that starts a self-update restores too.
        restoreSystemInventory();
    }
    return result;
}

QString CImportConfigCommandExecutor::fileName() const
{
    // The empty name is not reported here; importFile answers it with the message about a missing
    // file.
    if (m_parameters.isEmpty() || m_parameters.first().isNull()) {
        return QString();
    }
    const HSharedPtr& first = m_parameters.first();
    bool found = false;
    if (first->getString(QStringLiteral("parameter_name"), found) != QLatin1String("FILENAME")) {
        return QString();
    }
    return first->getString(QStringLiteral("parameter_value"), found);
}

int CImportConfigCommandExecutor::importFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        output(QStringLiteral("Config file %1 does not exist in WPK").arg(path), true, true, OK_ERROR, AK_NONE);
        return 1;
    }
    HIntentList parameters;
    if (!parseConfigFile(path, parameters)) {
        output(QStringLiteral("Error while reading config file %1").arg(path), true, true, OK_ERROR, AK_NONE);
        return 1;
    }
    // Starts as a failure, so that a missing set executor is reported like a refused import.
    int result = 1;
    if (m_setExecutor.isNull()) {
        NUV_ERROR(QStringLiteral("No set executor to apply the imported settings"));
    } else {
        // The parameters must be set before the run, since execute takes none.
        m_setExecutor->setParameters(parameters);
        result = m_setExecutor->execute();
    }
    if (result == 0) {
        output(QStringLiteral("Configuration settings imported successfully and will take effect during stage/deploy "
                              "operation"),
               true, true, OK_INFO, AK_NONE);
    } else {
        output(QStringLiteral("Failed to import configuration settings"), true, true, OK_ERROR, AK_NONE);
    }
    return result;
}

bool CImportConfigCommandExecutor::parseConfigFile(const QString& path, HIntentList& parameters) const
{
    // Built with the same maps and quiet flag as in the two methods below, so a single lookup or
    // check follows the same rules as a whole import.
    return CConfigFileReader(m_userKeys, m_internalKeys, m_quietFlag).read(path, parameters);
}

bool CImportConfigCommandExecutor::lookupKey(const QString& key, int& index) const
{
    return CConfigFileReader(m_userKeys, m_internalKeys, m_quietFlag).lookupKey(key, index);
}

bool CImportConfigCommandExecutor::validateImportedValue(int index, QString& value) const
{
    return CConfigFileReader(m_userKeys, m_internalKeys, m_quietFlag).validateValue(index, value);
}

int CImportConfigCommandExecutor::importSystemInventory(CZQToolsSystemInventoryNS& page) const
{
    // Takes the path from the export's own function, so writer and reader cannot drift apart. An
    // unset staging directory gives an empty path, which ends in the branch for a missing file.
    const QString path = CExportConfigCommandExecutor::exportedInventoryPath(
        m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory")));
    if (!QFileInfo::exists(path)) {
        NUV_ERROR(QStringLiteral("File %1 does not exists").arg(path));
        return 1;
    }
    QString text;
    if (!CGlobal::readTextFile(text, path)) {
        NUV_ERROR(QStringLiteral("Failed to read from %1").arg(path));
        return 1;
    }
    const HSharedPtr parsed = CHIntentJson::parseJson(text);
    if (parsed.isNull()) {
        NUV_ERROR(QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    // Removed before the assignment so that these members of the file do not reach the page. The
    // export drops the first two itself; the other two may still be in its file.
    for (const char* member : {"Type", "@odata.type", "@odata.id", "@odata.context"}) {
        parsed->removeMember(QLatin1String(member));
    }
    // The page is changed only here, after every check has passed; on a failure the caller's page
    // stays as it was.
    page.assign(*parsed);
    return 0;
}

void CImportConfigCommandExecutor::restoreSystemInventory()
{
    NUV_INFO(QStringLiteral("Importing system inventory content"));
    CZQToolsSystemInventoryNS page;
    // Stops before the namespace is set, so a missing or unreadable file does not replace the
    // current inventory with an empty page.
    if (importSystemInventory(page) != 0) {
        NUV_ERROR(QStringLiteral("Failed to import system inventory name space content"));
        return;
    }
    CZQToolsSystemInventoryNS copy(page);
    if (m_metadataInterface->setSystemInventoryNamespace(copy) == 0) {
        NUV_INFO(QStringLiteral("Successfully imported system inventory name space content"));
    } else {
        NUV_ERROR(QStringLiteral("Failed to import system inventory name space content"));
    }
}
