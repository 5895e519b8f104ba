#include "crecovercommandexecutor.h"

#include "cunbuiltcommand.h"

CRecoverCommandExecutor::CRecoverCommandExecutor(bool serviceFlag, bool quietFlag,
                                                 CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                                 const CCommandExecutorSharedPtr& deployFinishExecutor)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_deployFinishExecutor(deployFinishExecutor)
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

int CRecoverCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("The recovery of an interrupted request"));
}
