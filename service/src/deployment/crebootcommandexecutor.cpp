#include "crebootcommandexecutor.h"

#include "cunbuiltcommand.h"

CRebootCommandExecutor::CRebootCommandExecutor(bool serviceFlag, bool quietFlag,
                                               CNUVMetadataInterface* metadataInterface, bool confirmationFlag,
                                               bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_confirmationFlag(confirmationFlag),
      m_taskQueueFlag(taskQueueFlag)
{
}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

int CRebootCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command ACTIVATE"));
}

void CRebootCommandExecutor::setFlag(int flag)
{
    m_activationAllowed = flag != 0;
}
