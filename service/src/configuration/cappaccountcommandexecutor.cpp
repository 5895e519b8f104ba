/*
 * Decides whether an app account command may run and gives its subclasses the adapter and a short
 * way to print. The check detects the controller generation afresh through a temporary
 * COmbrixSeven and lets only generation 7 pass. The adapter is reached through the executor's own
 * copy of the facade, so a subclass must expect null from it.
 */
#include "cappaccountcommandexecutor.h"

#include "cnuvmetadatainterface.h"
#include "combrixseven.h"
#include "crvxadapter.h"
#include "crvxinterface.h"

// The failedAction pointer is kept and its text is not copied, so the caller must pass a string
// that outlives the executor, such as a literal.
CAppAccountCommandExecutor::CAppAccountCommandExecutor(bool serviceFlag, bool quietFlag,
                                                       CNUVMetadataInterface* metadataInterface,
                                                       const char* failedAction)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface),
      m_metadatacopy(metadataInterface != nullptr ? new CNUVMetadataInterface(*metadataInterface) : nullptr),
      m_failedAction(failedAction)
{
}

// Defined here, where cnuvmetadatainterface.h is included, because the unique_ptr needs the
// complete type to delete the copy.
CAppAccountCommandExecutor::~CAppAccountCommandExecutor() = default;

bool CAppAccountCommandExecutor::isCommandAllowed()
{
    OmbrixType generation = 0;
    const int rc = COmbrixSeven().detectOmbrixType(generation);
    if (rc == COmbrixSeven::VnicUnreachable) {
        output(CRVXAdapter::vnicUnreachableText(), true, true, OK_INFO, AK_NONE);
        return false;
    }
    if (rc == COmbrixSeven::Success && generation == 7) {
        return true;
    }
    if (rc == COmbrixSeven::Success && (generation == 5 || generation == 6)) {
        tell("App account is supported only on Kyr12 servers with Ombrix7");
        return false;
    }
    // Reached by any other detection error, and also by a successful detection that reports a
    // generation other than 5, 6 or 7.
    output(QStringLiteral("Ombrix version detection failed. Failed to %1 the app account")
               .arg(QLatin1String(m_failedAction)),
           true, true, OK_INFO, AK_NONE);
    return false;
}

CRVXAdapter* CAppAccountCommandExecutor::adapter() const
{
    // Both links are tested, as a facade may be present without a controller interface behind it.
    if (!m_metadatacopy || m_metadatacopy->rvxInterface() == nullptr) {
        return nullptr;
    }
    return m_metadatacopy->rvxInterface()->adapter();
}

void CAppAccountCommandExecutor::tell(const char* message)
{
    output(QLatin1String(message), true, true, OK_INFO, AK_NONE);
}
