#include "cinstallfinishcommandexecutor.h"

#include "cunbuiltcommand.h"

CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    CRVXInterface* rvxInterface, const CCommandExecutorSharedPtr& rebootExecutor,
    const CCommandExecutorSharedPtr& registerExecutor, const CCommandExecutorSharedPtr& verifyExecutor,
    const CCommandExecutorSharedPtr& registerProviderExecutor, const CCommandExecutorSharedPtr& deployExecutor,
    const QString& returnCode, bool initialisationFlag, bool secondFlag, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_rvxInterface(rvxInterface), m_rebootExecutor(rebootExecutor), m_registerExecutor(registerExecutor),
      m_verifyExecutor(verifyExecutor), m_registerProviderExecutor(registerProviderExecutor),
      m_deployExecutor(deployExecutor), m_returnCode(returnCode), m_initialisationFlag(initialisationFlag),
      m_secondFlag(secondFlag), m_offlineFlag(offlineFlag)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

int CInstallFinishCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command DEPLOYFINISH"));
}
