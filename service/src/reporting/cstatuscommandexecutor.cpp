#include "cstatuscommandexecutor.h"

#include "cunbuiltcommand.h"

CStatusCommandExecutor::CStatusCommandExecutor(bool serviceFlag, bool quietFlag,
                                               CNUVMetadataInterface* metadataInterface, bool offlineFlag,
                                               bool serverSettingsFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_offlineFlag(offlineFlag),
      m_serverSettingsFlag(serverSettingsFlag)
{
}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

int CStatusCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command STATUS"));
}
