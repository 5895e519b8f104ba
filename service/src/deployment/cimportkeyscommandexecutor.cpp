#include "cimportkeyscommandexecutor.h"

#include "cunbuiltcommand.h"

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

int CImportKeysCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command IMPORTKEYS"));
}
