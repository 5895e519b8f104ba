#include "cvelmorastatuscommandexecutor.h"

#include "cunbuiltcommand.h"

CVelmoraStatusCommandExecutor::CVelmoraStatusCommandExecutor(bool serviceFlag, bool quietFlag,
                                                             CNUVMetadataInterface* metadataInterface, bool offlineFlag,
                                                             bool serverSettingsFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_offlineFlag(offlineFlag),
      m_serverSettingsFlag(serverSettingsFlag)
{
}

CVelmoraStatusCommandExecutor::~CVelmoraStatusCommandExecutor() = default;

int CVelmoraStatusCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command STATUS"));
}
