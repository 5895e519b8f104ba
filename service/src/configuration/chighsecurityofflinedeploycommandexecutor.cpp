#include "chighsecurityofflinedeploycommandexecutor.h"

#include "cunbuiltcommand.h"

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_offlineFlag(offlineFlag)
{
}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command DEPLOY offlinehighsecurity"));
}
