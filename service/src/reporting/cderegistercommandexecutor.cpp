#include "cderegistercommandexecutor.h"

#include "cunbuiltcommand.h"

#include <stdexcept>

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool serviceFlag, bool quietFlag,
                                                       const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                       const CCommandExecutorSharedPtr& stopExecutor,
                                                       CRVXAdapter* rvxAdapter,
                                                       CNUVMetadataInterface* metadataInterface, bool providerFlag,
                                                       bool installerFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_stopExecutor(stopExecutor), m_rvxAdapter(rvxAdapter), m_providerFlag(providerFlag),
      m_installerFlag(installerFlag)
{
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

int CDeregisterCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command DEREGISTER"));
}
