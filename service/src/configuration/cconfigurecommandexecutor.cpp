#include "cconfigurecommandexecutor.h"

#include "cunbuiltcommand.h"

CConfigureCommandExecutor::CConfigureCommandExecutor(bool serviceFlag, bool quietFlag, const HIntentList& parameters,
                                                     CNUVMetadataInterface* metadataInterface,
                                                     CRVXInterface* rvxInterface, CRVXAdapter* rvxAdapter,
                                                     bool offlineFlag, bool serverSettingsFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_parameters(parameters),
      m_rvxInterface(rvxInterface), m_rvxAdapter(rvxAdapter), m_offlineFlag(offlineFlag),
      m_serverSettingsFlag(serverSettingsFlag)
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

int CConfigureCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command CONFIGURE"));
}
