#include "cimportconfigcommandexecutor.h"

#include "cunbuiltcommand.h"

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool serviceFlag, bool quietFlag,
                                                           CNUVMetadataInterface* metadataInterface,
                                                           const HIntentList& parameters,
                                                           const CCommandExecutorSharedPtr& setExecutor,
                                                           bool importEverythingFlag, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_parameters(parameters), m_setExecutor(setExecutor),
      m_importEverythingFlag(importEverythingFlag), m_offlineFlag(offlineFlag)
{
}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

int CImportConfigCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command IMPORTCONFIG"));
}
