#include "cstopcommandexecutor.h"

#include "cunbuiltcommand.h"

#include <stdexcept>

CStopCommandExecutor::CStopCommandExecutor(bool serviceFlag, bool quietFlag,
                                           const CZQToolsServiceManagerSharedPtr& serviceManager,
                                           CRVXAdapter* rvxAdapter, CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_rvxAdapter(rvxAdapter)
{
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

int CStopCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command STOP"));
}
