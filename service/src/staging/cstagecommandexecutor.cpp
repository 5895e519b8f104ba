#include "cstagecommandexecutor.h"

#include "cunbuiltcommand.h"

CStageCommandExecutor::CStageCommandExecutor(bool serviceFlag, bool quietFlag, CRVXAdapter* rvxAdapter,
                                             CNUVMetadataInterface* metadataInterface,
                                             const CCommandExecutorSharedPtr& clearStagingExecutor,
                                             const CSecurityUtilitySharedPtr& securityUtility, bool offlineFlag,
                                             bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_clearStagingExecutor(clearStagingExecutor), m_securityUtility(securityUtility), m_offlineFlag(offlineFlag),
      m_taskQueueFlag(taskQueueFlag)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

int CStageCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command STAGE"));
}
