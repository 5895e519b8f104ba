#include "cregistercommandexecutor.h"

#include "cunbuiltcommand.h"

#include <stdexcept>

CRegisterCommandExecutor::CRegisterCommandExecutor(bool serviceFlag, bool quietFlag,
                                                   const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                   const CCommandExecutorSharedPtr& startExecutor,
                                                   const QString& programPath, CNUVMetadataInterface* metadataInterface,
                                                   bool directFlag, bool noStartFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_startExecutor(startExecutor), m_programPath(programPath), m_directFlag(directFlag), m_noStartFlag(noStartFlag)
{
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

int CRegisterCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command REGISTER"));
}
