/*
 * Removes the app account through COmbrixSeven and turns the result into a message and an exit
 * code; an account that does not exist counts as success, so a repeated delete returns 0.
 */
#include "cdeleteappaccountcommandexecutor.h"

#include "combrixseven.h"
#include "crvxadapter.h"

CDeleteAppAccountCommandExecutor::CDeleteAppAccountCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface)
    : CAppAccountCommandExecutor(serviceFlag, quietFlag, metadataInterface, "remove")
{
}

CDeleteAppAccountCommandExecutor::~CDeleteAppAccountCommandExecutor() = default;

int CDeleteAppAccountCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return 1;
    }
    switch (COmbrixSeven().removeAppAccount()) {
    case COmbrixSeven::Success:
        tell("App account has been deleted Successfully");
        break;
    case COmbrixSeven::AccountMissing:
        tell("App account does not exist");
        break;
    default:
        tell("Failed to delete the app account");
        return 1;
    }
    // Reached for a removed and for a missing account alike. The removal itself needs no adapter,
    // so a null one only skips this mark.
    if (adapter() != nullptr) {
        adapter()->setAppAccountRemoved(true);
    }
    return 0;
}
