/*
 * Hands the provider registration to the facade and passes its answer back unchanged. No
 * controller state is consulted first, so a caller that must not register during other work has to
 * decide that itself.
 */
#include "cregisterprovidercommandexecutor.h"

#include "cnuvmetadatainterface.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface)
{
}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

bool CRegisterProviderCommandExecutor::isCommandAllowed()
{
    return true;
}

int CRegisterProviderCommandExecutor::execute()
{
    NUV_INFO(QStringLiteral("Performing provider registration"));
    return m_metadataInterface->initNamespaces(true);
}
