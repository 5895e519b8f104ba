#include "cregisterprovidercommandexecutor.h"

#include "cunbuiltcommand.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface)
{
}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

int CRegisterProviderCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("The provider registration"));
}
