#include "cstartcommandexecutor.h"

#include "cunbuiltcommand.h"

#include <stdexcept>

CStartCommandExecutor::CStartCommandExecutor(bool serviceFlag, bool quietFlag,
                                             const CZQToolsServiceManagerSharedPtr& serviceManager,
                                             CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                             bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_rvxAdapter(rvxAdapter), m_taskQueueFlag(taskQueueFlag)
{
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

int CStartCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command START"));
}
