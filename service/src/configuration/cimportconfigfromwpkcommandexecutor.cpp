#include "cimportconfigfromwpkcommandexecutor.h"

#include "cunbuiltcommand.h"

CImportConfigFromWPKCommandExecutor::CImportConfigFromWPKCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    CRVXInterface* rvxInterface, const HIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_rvxInterface(rvxInterface), m_parameters(parameters), m_setExecutor(setExecutor)
{
}

CImportConfigFromWPKCommandExecutor::~CImportConfigFromWPKCommandExecutor() = default;

int CImportConfigFromWPKCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command IMPORTCONFIGFROMWPK"));
}
