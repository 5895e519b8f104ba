#include "cdeletecertificatecommandexecutor.h"

#include "cunbuiltcommand.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                     CNUVMetadataInterface* metadataInterface,
                                                                     CRVXAdapter* rvxAdapter)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter)
{
}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

int CDeleteCertificateCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command CLEARCERTIFICATE"));
}
