#include "cinstallcommandexecutor.h"

#include "cunbuiltcommand.h"

CInstallCommandExecutor::CInstallCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    CRVXInterface* rvxInterface, const CCommandExecutorSharedPtr& stageExecutor,
    const CCommandExecutorSharedPtr& rebootExecutor, const CCommandExecutorSharedPtr& registerExecutor,
    const CCommandExecutorSharedPtr& verifyExecutor, const CSecurityUtilitySharedPtr& securityUtility, bool rebootFlag,
    bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_rvxInterface(rvxInterface), m_stageExecutor(stageExecutor), m_rebootExecutor(rebootExecutor),
      m_registerExecutor(registerExecutor), m_verifyExecutor(verifyExecutor), m_securityUtility(securityUtility),
      m_rebootFlag(rebootFlag), m_offlineFlag(offlineFlag)
{
}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

int CInstallCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command DEPLOY"));
}
