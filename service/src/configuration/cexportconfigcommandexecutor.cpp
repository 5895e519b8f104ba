#include "cexportconfigcommandexecutor.h"

#include "cunbuiltcommand.h"

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool serviceFlag, bool quietFlag, bool firstExportFlag,
                                                           CNUVMetadataInterface* metadataInterface,
                                                           const HIntentList& parameters, bool secondExportFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_firstExportFlag(firstExportFlag),
      m_parameters(parameters), m_secondExportFlag(secondExportFlag)
{
}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

int CExportConfigCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command EXPORTCONFIG"));
}
