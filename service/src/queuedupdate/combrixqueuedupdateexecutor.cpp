#include "combrixqueuedupdateexecutor.h"

#include "cunbuiltcommand.h"

COmbrixQueuedUpdateExecutor::COmbrixQueuedUpdateExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    const CCommandExecutorSharedPtr& clearStagingExecutor, const CCommandExecutorSharedPtr& rebootExecutor,
    const CSecurityUtilitySharedPtr& securityUtility, bool rebootRequestedFlag, bool offlineFlag,
    const QString& returnCode)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_clearStagingExecutor(clearStagingExecutor), m_rebootExecutor(rebootExecutor),
      m_securityUtility(securityUtility), m_rebootRequestedFlag(rebootRequestedFlag), m_offlineFlag(offlineFlag),
      m_returnCode(returnCode)
{
}

COmbrixQueuedUpdateExecutor::~COmbrixQueuedUpdateExecutor() = default;

int COmbrixQueuedUpdateExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("The controller task-queue update"));
}

int COmbrixQueuedUpdateExecutor::checkActivation()
{
    return 0;
}
