#include "cverifycommandexecutor.h"

#include "cunbuiltcommand.h"

CVerifyCommandExecutor::CVerifyCommandExecutor(bool serviceFlag, bool quietFlag,
                                               CNUVMetadataInterface* metadataInterface,
                                               const CCommandExecutorSharedPtr& deregisterExecutor,
                                               const CZQToolsServiceManagerSharedPtr& serviceManager, bool deployFlag,
                                               bool forceflag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_deregisterExecutor(deregisterExecutor),
      m_serviceManager(serviceManager), m_deployFlag(deployFlag), m_forceflag(forceflag)
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

int CVerifyCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command VERIFY"));
}
