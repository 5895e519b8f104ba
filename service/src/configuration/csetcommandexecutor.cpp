#include "csetcommandexecutor.h"

#include "cunbuiltcommand.h"

CSetCommandExecutor::CSetCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                         const HIntentList& parameters,
                                         const CCommandExecutorSharedPtr& registerExecutor,
                                         const CCommandExecutorSharedPtr& deregisterExecutor,
                                         const CCommandExecutorSharedPtr& backupExportExecutor,
                                         const QString& programPath, bool importFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_parameters(parameters),
      m_registerExecutor(registerExecutor), m_deregisterExecutor(deregisterExecutor),
      m_backupExportExecutor(backupExportExecutor), m_programPath(programPath), m_importFlag(importFlag)
{
}

CSetCommandExecutor::~CSetCommandExecutor() = default;

int CSetCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command SET"));
}

void CSetCommandExecutor::setParameters(const HIntentList& parameters)
{
    m_parameters = parameters;
}
