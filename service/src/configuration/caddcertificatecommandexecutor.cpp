#include "caddcertificatecommandexecutor.h"

#include "cunbuiltcommand.h"

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool serviceFlag, bool quietFlag,
                                                               CNUVMetadataInterface* metadataInterface,
                                                               CRVXAdapter* rvxAdapter, const HIntentList& parameters)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter), m_parameters(parameters)
{
}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor() = default;

int CAddCertificateCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command ADDCERTIFICATE"));
}
