/*
 * Creates the app account, or reactivates an expired one, and reports the outcome as a message and
 * an exit code. execute first needs permission and an adapter, then a password, then a login
 * through the adapter; only after that login does the expiry marker tell which of the two ways to
 * take. Both ways meet in the same success ending, which switches the adapter to the VNIC server.
 */
#include "ccreateappaccountcommandexecutor.h"

#include "cglobal.h"
#include "combrixseven.h"
#include "credfishlib.h"
#include "crvxadapter.h"
#include "cwipedtext.h"

#include <QFileInfo>

namespace {

const char kFailed[] = "Failed to create the app account";

} // namespace

CCreateAppAccountCommandExecutor::CCreateAppAccountCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface,
                                                                   const QString& userName, const QString& password)
    : CAppAccountCommandExecutor(serviceFlag, quietFlag, metadataInterface, "create"), m_userName(userName),
      m_password(password)
{
}

CCreateAppAccountCommandExecutor::~CCreateAppAccountCommandExecutor()
{
    CWipedText::wipe(m_password);
}

int CCreateAppAccountCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return 1;
    }
    CRVXAdapter* const rvxAdapter = adapter();
    if (rvxAdapter == nullptr) {
        NUV_ERROR(QStringLiteral("No REST adapter for the app account: nothing is created"));
        tell(kFailed);
        return 1;
    }
    // Asked for only where someone can type it: a script or a job without a terminal
    // would wait for ever, so there the empty password is refused as any other.
    if (m_password.isEmpty()) {
        if (CGlobal::isInputTerminal()) {
            // Read without echo; trimmed drops spaces at either end, so a typed password cannot
            // begin or end with one.
            m_password = CGlobal::readConsoleLine(QStringLiteral("Enter password :"), false).trimmed();
        } else {
            NUV_INFO(QStringLiteral("No password given and no terminal to ask for one"));
        }
    }
    // Only for its login: an account the controller let expire leaves the marker then.
    QString securityState;
    (void)rvxAdapter->getSecurityState(securityState);

    const QString marker = CRedfishLib::expiryMarkerPath();
    if (QFileInfo::exists(marker)) {
        if (reactivate(marker) != 0) {
            return 1;
        }
    } else {
        switch (COmbrixSeven().createAppAccount(m_userName, m_password, false)) {
        case COmbrixSeven::Success:
            break;
        // Counts as success, so repeating the command returns 0, but it leaves before
        // useVnicServer is called.
        case COmbrixSeven::AccountExists:
            tell("App account already exists");
            return 0;
        default:
            tell(kFailed);
            return 1;
        }
    }
    tell("App account successfully created in Ombrix and stored in TPM. Use the command nuv appaccount delete to "
         "delete the app account from TPM");
    rvxAdapter->useVnicServer(true);
    return 0;
}

// Prints only on failure; the success message is left to execute, which shares it with a new
// account.
int CCreateAppAccountCommandExecutor::reactivate(const QString& marker)
{
    NUV_INFO(QStringLiteral("App account expiry file %1 is present, reactivating the app account").arg(marker));
    if (COmbrixSeven().reactivateAppAccount(m_userName, m_password) != COmbrixSeven::Success) {
        // The marker stays, so the next creation reactivates again.
        tell(kFailed);
        return 1;
    }
    // A marker that cannot be deleted does not undo the reactivation, so the result stays 0; while
    // it remains, the next creation comes here again.
    if (!CGlobal::removeFile(marker)) {
        NUV_INFO(QStringLiteral("App account expiry file could not be deleted."));
    }
    return 0;
}
