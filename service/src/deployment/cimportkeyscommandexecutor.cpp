/*
 * Checks an import command's parameters and the request state, then hands each key directory in
 * turn to the package verifier. execute() starts with isCommandAllowed(), which refills m_keyPaths
 * on each call, so the import works on the list that this very check gathered. The user sees one
 * closing message for the whole run, while each failed directory gets its own error entry.
 */
#include "cimportkeyscommandexecutor.h"

#include "cnuvmetadatainterface.h"
#include "namespacename.h"

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool serviceFlag, bool quietFlag,
                                                       CNUVMetadataInterface* metadataInterface,
                                                       CRVXInterface* rvxInterface,
                                                       const CSecurityUtilitySharedPtr& securityUtility,
                                                       const HIntentList& parameters)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxInterface(rvxInterface),
      m_securityUtility(securityUtility), m_parameters(parameters)
{
}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    // Cleared first, so that a repeated check does not list the directories twice.
    m_keyPaths.clear();
    for (const HSharedPtr& parameter : m_parameters) {
        bool found = false;
        const QString path =
            parameter.isNull() ? QString() : parameter->getString(QStringLiteral("parameter_value"), found);
        // Null parameters and absent or empty values are passed over; one usable path is enough.
        if (!path.isEmpty()) {
            m_keyPaths << path;
        }
    }
    bool allowed = !m_keyPaths.isEmpty();
    // Without a metadata interface the state stays empty, which does not count as installing.
    const QString state =
        m_metadataInterface == nullptr
            ? QString()
            : m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    if (state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0) {
        output(QStringLiteral("The Import of public keys has failed since the status is Installing."), true, true,
               OK_INFO, AK_NONE);
        allowed = false;
    }
    return allowed;
}

int CImportKeysCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        output(QStringLiteral("The Import of public keys has failed. The command was not structured correctly."), true,
               true, OK_INFO, AK_NONE);
        return 1;
    }
    int answer = 0;
    for (const QString& path : m_keyPaths) {
        // A null verifier counts as status 1 for the directory.
        const int imported = m_securityUtility.isNull() ? 1 : m_securityUtility->importPublicKeys(path, true);
        if (imported != 0) {
            NUV_ERROR(QStringLiteral("The public keys of %1 were not imported (%2)").arg(path).arg(imported));
            // Keeps the first failure: imports answering 0, 3 and 5 give 3.
            answer = answer != 0 ? answer : imported;
        }
    }
    output(answer == 0 ? QStringLiteral("The Import of the public keys has been successfully done.")
                       : QStringLiteral("The Import of public keys has failed. Check Logs for more details."),
           true, true, OK_INFO, AK_NONE);
    return answer;
}
