/*
 * Has the adapter remove the stored certificate details and passes the result to tellRemoval with
 * one message for each outcome; a command that is not allowed ends with its own status code before
 * the adapter is used.
 */
#include "cdeletecertificatecommandexecutor.h"

#include "crvxadapter.h"
#include "statuscode.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                     CNUVMetadataInterface* metadataInterface,
                                                                     CRVXAdapter* rvxAdapter)
    : CClearLoginDataCommandExecutor(serviceFlag, quietFlag, metadataInterface, "certificates"),
      m_rvxAdapter(rvxAdapter)
{
}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

int CDeleteCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return SC_StateNotAllowed;
    }
    // Without an adapter nothing is removed; 1 takes the place of its answer, so tellRemoval still
    // does the reporting.
    const int removed = m_rvxAdapter != nullptr ? m_rvxAdapter->removeCertificate() : 1;
    return tellRemoval(removed, "Removed Ombrix certificate details from database.",
                       "Unable to remove Ombrix certificate details from database.");
}
