#include "cclearstagingdirectorycommandexecutor.h"

#include "cunbuiltcommand.h"

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                             CNUVMetadataInterface* metadataInterface,
                                                                             bool companionFlag, bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_companionFlag(companionFlag),
      m_taskQueueFlag(taskQueueFlag)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

int CClearStagingDirectoryCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command CLEARSTAGING"));
}
