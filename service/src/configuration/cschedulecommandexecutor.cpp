#include "cschedulecommandexecutor.h"

#include "cunbuiltcommand.h"

CScheduleCommandExecutor::CScheduleCommandExecutor(bool serviceFlag, bool quietFlag,
                                                   CNUVMetadataInterface* metadataInterface,
                                                   const CCommandExecutorSharedPtr& stageExecutor,
                                                   const CCommandExecutorSharedPtr& deployExecutor, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_stageExecutor(stageExecutor),
      m_deployExecutor(deployExecutor), m_offlineFlag(offlineFlag)
{
}

CScheduleCommandExecutor::~CScheduleCommandExecutor() = default;

int CScheduleCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("The scheduled stage and deploy"));
}
