/*
 * Removes the stored controller credentials through the metadata interface, once the base class
 * has found no deploy in progress, and reports the outcome through the base class too.
 */
#include "cclearombrixcredscommandexecutor.h"

#include "cnuvmetadatainterface.h"
#include "statuscode.h"

CClearOMBRIXCredsCommandExecutor::CClearOMBRIXCredsCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface)
    : CClearLoginDataCommandExecutor(serviceFlag, quietFlag, metadataInterface, "credentials")
{
}

CClearOMBRIXCredsCommandExecutor::~CClearOMBRIXCredsCommandExecutor() = default;

int CClearOMBRIXCredsCommandExecutor::execute()
{
    // This check must stay first: it also refuses a null metadata interface, which the removal
    // below uses without a test of its own.
    if (!isCommandAllowed()) {
        return SC_StateNotAllowed;
    }
    return tellRemoval(m_metadataInterface->removeControllerCredentials(), "Removed Ombrix credentials from database.",
                       "Unable to remove Ombrix credentials from database.");
}
